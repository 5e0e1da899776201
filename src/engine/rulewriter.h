#pragma once

// The one writer of rule texts: a rule tree back into the store's text,
// spaced exactly as the editor composes it, e.g.
//   Mode['Play'] & ~ (Bar['8th'] |~Bar['16th'] ) ,Pattern['Fill-1']
// Every item is followed by one space; "~" sticks to the condition it
// negates; a connective sticks to the condition after it, or stands apart
// before the "~" and "(" that open a group, the last "(" then sticking to
// the group's first condition. A group that opens the rule keeps a space
// after each "(": "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']".
// Reading the written text gives the same tree.

#include "engine/rulereader.h"

#include <string>

namespace Fuzzy {

// The antecedent side, ending in a space: "Mode['Play'] &Bar['8th'] ".
std::string antecedentText(const RuleTree &tree);

// The whole rule: the antecedent, then ",Consequent['Term']".
std::string ruleText(const ParsedRule &rule);

} // namespace Fuzzy
