#pragma once

// Checks custom rule texts against the rule vocabulary, the way the engine
// reads them: items cut at spaces, terms "Name['Term']" with an optional
// connective ("&", "|"), "(" or "~" in front, stand-alone "(", ")", "~", "&",
// "|", and a closing consequent clause ",Name['Term']", e.g.
//   Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']

#include "engine/engine.h"

#include <optional>
#include <string>
#include <vector>

namespace Fuzzy {

struct RuleProblem {
    std::string rule;
    std::string reason;
};

// Why the engine cannot read `text`, filed under consequent `consequent`, or
// nothing when it can.
std::optional<std::string> ruleProblem(const std::string &consequent, const std::string &text);

// Every rule of the mapping the engine cannot read, in mapping order.
std::vector<RuleProblem> checkRules(const RuleGroups &rules);

} // namespace Fuzzy
