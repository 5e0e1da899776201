#include "inference.h"

#include "rules/vocabularytable.h"

#include <fl/Headers.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace Fuzzy {

// The FLL document, compiled in (fllsource.cpp is made from velloran.fll by
// the build).
extern const char *const BuiltinFllText;

namespace {

using VocabularyTable::Table;
using VocabularyTable::Terms;

const Terms *termsOf(const Table &table, std::string_view name)
{
    for (const auto &[entry, terms] : table) {
        if (entry == name)
            return &terms;
    }
    return nullptr;
}

const Table *antecedentsOf(std::string_view consequent)
{
    for (const auto &[name, table] : VocabularyTable::Antecedents) {
        if (name == consequent)
            return table;
    }
    return nullptr;
}

// The vocabulary term fuzzylite calls `flName`, among `terms`.
std::string vocabularyTerm(const Terms *terms, const std::string &flName)
{
    if (terms) {
        for (std::string_view term : *terms) {
            if (flTermName(term) == flName)
                return std::string(term);
        }
    }
    return flName;
}

void writeFl(const RuleTree &tree, int index, bool negated, std::string &out)
{
    const RuleTree::Node &node = tree.node(index);
    switch (node.kind) {
    case RuleTree::Kind::Condition:
        out += "(" + node.antecedent + (negated ? " is not " : " is ") + flTermName(node.term) + ")";
        return;
    case RuleTree::Kind::Not:
        writeFl(tree, node.children.front(), !negated, out);
        return;
    case RuleTree::Kind::Group:
        writeFl(tree, node.children.front(), negated, out);
        return;
    case RuleTree::Kind::And:
    case RuleTree::Kind::Or: {
        // not (a and b) = not a or not b; not (a or b) = not a and not b.
        const bool conjunction = (node.kind == RuleTree::Kind::And) != negated;
        out += "(";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out += conjunction ? " and " : " or ";
            writeFl(tree, node.children[i], negated, out);
        }
        out += ")";
        return;
    }
    }
}

// The operands of a chain of one operator: a and (b and c) is a, b, c.
void operandsOf(const fl::Expression *e, const std::string &op, std::vector<const fl::Expression *> &out)
{
    if (e->type() == fl::Expression::Operator) {
        const auto *o = static_cast<const fl::Operator *>(e);
        if (o->name == op) {
            operandsOf(o->left, op, out);
            operandsOf(o->right, op, out);
            return;
        }
    }
    out.push_back(e);
}

// Appends the items of `e` in the store's syntax. `connective` is what joins
// it to what came before ("" for the first); `within` is the operator of the
// enclosing expression. An "or" inside an "and" is a group, written as
// composition writes one: the connective in front, then "(" on the group's
// first condition, e.g. "& (Bar['8th'] |Bar['16th'] )".
void writeItems(const fl::Expression *e, const std::string &connective, const Table *table,
                std::vector<std::string> &items, const std::string &within)
{
    if (e->type() == fl::Expression::Proposition) {
        const auto *p = static_cast<const fl::Proposition *>(e);
        std::string item = connective;
        for (std::size_t i = 0; i < p->hedges.size(); ++i)
            item += "~";
        const std::string name = p->variable ? p->variable->getName() : std::string();
        const std::string term = p->term ? p->term->getName() : std::string();
        item += name + "['" + vocabularyTerm(table ? termsOf(*table, name) : nullptr, term) + "']";
        items.push_back(item);
        return;
    }
    const auto *o = static_cast<const fl::Operator *>(e);
    std::vector<const fl::Expression *> operands;
    operandsOf(o, o->name, operands);
    const std::string joiner = o->name == fl::Rule::andKeyword() ? "&" : "|";
    const bool group = !within.empty() && within != o->name && o->name == fl::Rule::orKeyword();
    if (!group) {
        for (std::size_t i = 0; i < operands.size(); ++i)
            writeItems(operands[i], i == 0 ? connective : joiner, table, items, o->name);
        return;
    }
    if (!connective.empty())
        items.push_back(connective);
    const std::size_t start = items.size();
    for (std::size_t i = 0; i < operands.size(); ++i)
        writeItems(operands[i], i == 0 ? std::string() : joiner, table, items, o->name);
    const std::string &first = items[start];
    if (!connective.empty() && !first.empty() && first.front() != '(')
        items[start] = "(" + first;
    else
        items.insert(items.begin() + static_cast<long>(start), "(");
    items.push_back(")");
}

} // namespace

std::string flTermName(std::string_view term)
{
    std::string name(term);
    std::replace(name.begin(), name.end(), '-', '_');
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front())))
        name.insert(name.begin(), '_');
    return name;
}

const std::string &builtinFll()
{
    static const std::string text(BuiltinFllText);
    return text;
}

std::vector<std::string> splitFll(const std::string &fll)
{
    std::vector<std::string> documents;
    std::size_t at = 0;
    while (at < fll.size()) {
        std::size_t end = fll.find('\n', at);
        if (end == std::string::npos)
            end = fll.size();
        const std::string_view line(fll.data() + at, end - at);
        if (line.substr(0, 7) == "Engine:")
            documents.emplace_back();
        if (!documents.empty())
            documents.back().append(line).append("\n");
        at = end + 1;
    }
    return documents;
}

std::string flAntecedent(const RuleTree &tree)
{
    std::string out;
    if (tree.root >= 0)
        writeFl(tree, tree.root, false, out);
    return out;
}

std::string ruleTextOf(const fl::Expression &antecedent, std::string_view consequent)
{
    std::vector<std::string> items;
    writeItems(&antecedent, "", antecedentsOf(consequent), items, "");
    std::string text;
    for (const std::string &item : items)
        text += item + " ";
    return text;
}

struct Inference::Stage {
    struct Output {
        Consequent consequent;
        fl::OutputVariable *variable = nullptr;
        fl::RuleBlock *builtin = nullptr;
        fl::RuleBlock *custom = nullptr;
        std::vector<int> builtinIds; // by rule position in the block
        std::vector<int> customIds;
        std::vector<const fl::Term *> terms; // in vocabulary order
        std::vector<double> strengths;       // per term, at the last stage 3
    };
    std::unique_ptr<fl::Engine> engine;
    std::vector<std::pair<fl::InputVariable *, Antecedent>> inputs;
    std::vector<Output> outputs;
};

Inference::Inference(const std::optional<RuleGroups> &custom, const Abandon &abandon)
{
    for (const std::string &document : splitFll(builtinFll())) {
        auto stage = std::make_unique<Stage>();
        stage->engine.reset(fl::FllImporter().fromString(document));
        for (fl::InputVariable *input : stage->engine->inputVariables()) {
            const std::optional<Antecedent> a = antecedentNamed(input->getName());
            if (!a)
                throw std::logic_error("the FLL document names an unknown antecedent " + input->getName());
            stage->inputs.emplace_back(input, *a);
        }
        for (fl::OutputVariable *variable : stage->engine->outputVariables()) {
            const std::optional<Consequent> c = consequentNamed(variable->getName());
            if (!c)
                throw std::logic_error("the FLL document names an unknown consequent " + variable->getName());
            Stage::Output output;
            output.consequent = *c;
            output.variable = variable;
            output.builtin = stage->engine->getRuleBlock("builtin_" + variable->getName());
            const Terms *terms = termsOf(VocabularyTable::Consequents, variable->getName());
            for (std::string_view term : *terms)
                output.terms.push_back(variable->getTerm(flTermName(term)));
            output.strengths.assign(output.terms.size(), 0.0);
            for (fl::Rule *rule : output.builtin->rules()) {
                output.builtinIds.push_back(static_cast<int>(m_rules.size()));
                m_rules.push_back({ruleTextOf(*rule->getAntecedent()->getExpression(), variable->getName()) + ","
                                       + variable->getName() + "['"
                                       + vocabularyTerm(terms, rule->getConsequent()->conclusions().front()->term->getName())
                                       + "']",
                                   false, *c});
            }
            stage->outputs.push_back(std::move(output));
        }
        m_stages.push_back(std::move(stage));
    }

    if (!custom)
        return;
    for (const auto &[consequent, texts] : *custom) {
        Stage::Output *output = nullptr;
        Stage *home = nullptr;
        for (auto &stage : m_stages) {
            for (Stage::Output &o : stage->outputs) {
                if (ConsequentNames[static_cast<std::size_t>(o.consequent)] == consequent) {
                    output = &o;
                    home = stage.get();
                }
            }
        }
        for (const std::string &text : texts) {
            if (abandon && abandon())
                return;
            if (std::optional<std::string> problem = ruleProblem(consequent, text)) {
                m_problems.push_back({text, std::move(*problem)});
                continue;
            }
            const RuleReading reading = readRule(text);
            const std::string fl = "if " + flAntecedent(reading.rule->antecedent) + " then " + reading.rule->consequent
                + " is " + flTermName(reading.rule->term);
            std::unique_ptr<fl::Rule> rule;
            try {
                rule.reset(fl::Rule::parse(fl, home->engine.get()));
            } catch (const fl::Exception &e) {
                m_problems.push_back({text, "the fuzzy engine cannot take it: " + std::string(e.what())});
                continue;
            }
            if (!output->custom) {
                output->custom = new fl::RuleBlock("custom_" + consequent);
                output->custom->setConjunction(new fl::Minimum);
                output->custom->setDisjunction(new fl::Maximum);
                output->custom->setImplication(new fl::Minimum);
                output->custom->setActivation(new fl::General);
                home->engine->addRuleBlock(output->custom);
            }
            output->custom->addRule(rule.release());
            output->customIds.push_back(static_cast<int>(m_rules.size()));
            m_rules.push_back({text, true, output->consequent});
        }
    }
}

Inference::~Inference() = default;

void Inference::process(Stage &stage, const Measures &m)
{
    for (auto &[input, antecedent] : stage.inputs)
        input->setValue(m[antecedent]);
    for (Stage::Output &output : stage.outputs) {
        output.variable->fuzzyOutput()->clear();
        fl::RuleBlock *used = nullptr;
        const std::vector<int> *ids = nullptr;
        if (output.custom) {
            output.custom->activate();
            const std::vector<fl::Rule *> &rules = output.custom->rules();
            if (std::any_of(rules.begin(), rules.end(), [](const fl::Rule *r) { return r->isTriggered(); })) {
                used = output.custom;
                ids = &output.customIds;
            }
        }
        if (!used) {
            output.builtin->activate();
            used = output.builtin;
            ids = &output.builtinIds;
        }
        const std::vector<fl::Rule *> &rules = used->rules();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rules[i]->isTriggered())
                m_fired.push_back({(*ids)[i], rules[i]->getActivationDegree()});
        }
    }
}

void Inference::continuous(Measures &m, Decisions &d)
{
    for (int index : {0, 1}) {
        Stage &stage = *m_stages[static_cast<std::size_t>(index)];
        process(stage, m);
        Stage::Output &output = stage.outputs.front();
        output.variable->defuzzify();
        double value = output.variable->getValue();
        if (!std::isfinite(value))
            value = output.variable->getDefaultValue();
        if (output.consequent == Consequent::Intensity) {
            d.intensity = value;
            m[Antecedent::Intensity] = value;
        } else {
            d.complexity = value;
            m[Antecedent::Complexity] = value;
        }
    }
}

void Inference::categorical(const Measures &m, Decisions &d)
{
    Stage &stage = *m_stages[2];
    process(stage, m);
    for (Stage::Output &output : stage.outputs) {
        std::fill(output.strengths.begin(), output.strengths.end(), 0.0);
        for (const fl::Activated &activated : output.variable->fuzzyOutput()->terms()) {
            const auto it = std::find(output.terms.begin(), output.terms.end(), activated.getTerm());
            if (it != output.terms.end()) {
                double &strength = output.strengths[static_cast<std::size_t>(it - output.terms.begin())];
                strength = std::max(strength, activated.getDegree());
            }
        }
        // The first of the strongest terms wins.
        const auto best = std::max_element(output.strengths.begin(), output.strengths.end());
        const int term = static_cast<int>(best - output.strengths.begin());
        if (*best < MinimumStrength)
            continue;
        int &decision = output.consequent == Consequent::Pattern ? d.pattern
            : output.consequent == Consequent::Mute_Kick         ? d.muteKick
                                                                 : d.muteSnare;
        if (output.consequent != Consequent::Pattern && term == MuteTerm::NoChange)
            continue;
        decision = term;
    }
}

} // namespace Fuzzy
