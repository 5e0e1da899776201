#pragma once

// The engine's fuzzy inference, on fuzzylite: three chained stages made from
// the compiled-in FLL document (velloran.fll), each reading the crisp
// results of the stages before it.
//   1. Intensity, every step (Mamdani: clipped terms, maximum, centroid);
//   2. Complexity, every step (the same);
//   3. Pattern, Mute_Kick and Mute_Snare, once a beat: the term with the
//      highest strength wins, ties going to the term listed first; a result
//      weaker than MinimumStrength, or No-Change, keeps the last decision.
// Custom rules replace the built-in rules of their consequent: when one of
// them fires (strength above 0), the custom rules alone decide it; at a
// moment when none does, the built-in rules decide.
//
// Custom rule texts are read by the project's rule reader and turned into
// fuzzylite rules: negations are pushed down to the conditions (De Morgan,
// exact under minimum, maximum and 1 - x) and term names mapped to the names
// fuzzylite accepts (flTermName).

#include "engine/engine.h"
#include "engine/measures.h"
#include "engine/rulereader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fl {
class Engine;
class Expression;
} // namespace fl

namespace Fuzzy {

// A vocabulary term as fuzzylite names it: "-" becomes "_", and "_" goes in
// front of a term that would begin with a digit ("Mid-Low" is Mid_Low, "8th"
// is _8th).
std::string flTermName(std::string_view term);

// The FLL document the stages are made of.
const std::string &builtinFll();

// Splits an FLL text into the documents of its engines, one for each line
// that begins with "Engine:".
std::vector<std::string> splitFll(const std::string &fll);

// The fuzzylite antecedent of a rule tree, negations pushed down to the
// conditions: "((Mode is not Play) or (Bar is _8th))".
std::string flAntecedent(const RuleTree &tree);

// A fuzzylite antecedent in the rule text syntax the store holds, e.g.
// "Mode['Play'] & (Bar['8th'] |Bar['16th'] )", its terms named as under
// `consequent` in the vocabulary.
std::string ruleTextOf(const fl::Expression &antecedent, std::string_view consequent);

struct RuleInfo {
    std::string text; // in the store's syntax
    bool custom = false;
    Consequent consequent = Consequent::Intensity;
};

struct FiredRule {
    int rule = 0; // in Inference::rules()
    double strength = 0.0;
};

// What the stages have decided so far.
struct Decisions {
    double intensity = 0.5;
    double complexity = 0.4;
    int pattern = PatternTerm::None;
    int muteKick = MuteTerm::Playing;
    int muteSnare = MuteTerm::Playing;
};

class Inference {
public:
    static constexpr double MinimumStrength = 0.05;

    // The stages with their built-in rules and, in place of the built-in
    // rules of each consequent the mapping names, its custom rules. Rules
    // that cannot be read are left out and listed in problems(). Reading
    // many rules takes a while: `abandon`, when given, is asked between
    // rules, and once it says true the rest are left out.
    using Abandon = std::function<bool()>;
    explicit Inference(const std::optional<RuleGroups> &custom, const Abandon &abandon = {});
    ~Inference();
    Inference(const Inference &) = delete;
    Inference &operator=(const Inference &) = delete;

    const std::vector<RuleProblem> &problems() const { return m_problems; }
    // Every rule the stages hold, built-in and custom.
    const std::vector<RuleInfo> &rules() const { return m_rules; }

    // Stages 1 and 2: writes Intensity and Complexity into `m` and `d`.
    void continuous(Measures &m, Decisions &d);
    // Stage 3, reading `m`: the new pattern and mutes into `d`.
    void categorical(const Measures &m, Decisions &d);

    // The rules that fired since the last clearFired(), in the order of the
    // stages and of their rules.
    const std::vector<FiredRule> &fired() const { return m_fired; }
    void clearFired() { m_fired.clear(); }

private:
    struct Stage;
    void process(Stage &stage, const Measures &m);

    std::vector<std::unique_ptr<Stage>> m_stages;
    std::vector<RuleInfo> m_rules;
    std::vector<RuleProblem> m_problems;
    std::vector<FiredRule> m_fired;
};

} // namespace Fuzzy
