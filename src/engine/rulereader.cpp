#include "rulereader.h"

#include "engine/vocabularytable.h"

#include <algorithm>
#include <cctype>

namespace Fuzzy {
namespace {

using VocabularyTable::Table;
using VocabularyTable::Terms;

// Deeper nesting than this is no rule anybody composed, and is refused rather
// than followed down the stack.
constexpr int DeepestNesting = 256;

const Terms *find(const Table &table, std::string_view name)
{
    const auto it = std::find_if(table.begin(), table.end(), [&](const auto &entry) { return entry.first == name; });
    return it == table.end() ? nullptr : &it->second;
}

const Table *antecedentsOf(std::string_view consequent)
{
    for (const auto &[name, table] : VocabularyTable::Antecedents) {
        if (name == consequent)
            return table;
    }
    return nullptr;
}

bool hasTerm(const Terms &terms, std::string_view term)
{
    return std::find(terms.begin(), terms.end(), term) != terms.end();
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

struct TermRef {
    std::string_view name;
    std::string_view term;
};

// "Name['Term']", exactly.
std::optional<TermRef> parseTerm(std::string_view text)
{
    const std::size_t open = text.find("['");
    if (open == std::string_view::npos || open == 0 || text.size() < open + 4 || text.substr(text.size() - 2) != "']")
        return std::nullopt;
    const std::string_view name = text.substr(0, open);
    const std::string_view term = text.substr(open + 2, text.size() - open - 4);
    const auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (!std::all_of(name.begin(), name.end(), nameChar) || term.find('\'') != std::string_view::npos)
        return std::nullopt;
    return TermRef{name, term};
}

enum class Token { Term, Not, Open, Close, And, Or };

struct Tokens {
    std::vector<Token> kinds;
    std::vector<std::size_t> at; // where each token starts in the text
    std::vector<TermRef> terms;  // for Term tokens, by token index (others empty)
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "character N" for the place `at` (from 0) in the text.
std::string place(std::size_t at)
{
    return "character " + std::to_string(at + 1);
}

// The length of the "Name['Term']" that starts `text`, or 0 when none does.
// Names are letters, digits and underscores; a term ends at its first quote.
std::size_t termLength(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
        ++at;
    if (at == 0 || text.substr(at, 2) != "['")
        return 0;
    const std::size_t close = text.find('\'', at + 2);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ']')
        return 0;
    return close + 2;
}

// Recursive descent over
//   or    := and ("|" and)*
//   and   := unary ("&" unary)*
//   unary := "~" unary | term | "(" or ")"
class Parser {
public:
    Parser(const Tokens &tokens, RuleTree &tree)
        : m_tokens(tokens)
        , m_tree(tree)
    {
    }

    // The index of the token where the reading fails (the token count when
    // the tokens end too soon), or nothing when they form one expression.
    std::optional<std::size_t> parse()
    {
        const int root = disjunction(0);
        if (root >= 0 && m_at == m_tokens.kinds.size()) {
            m_tree.root = root;
            return std::nullopt;
        }
        return m_at;
    }

private:
    bool is(Token kind) const { return m_at < m_tokens.kinds.size() && m_tokens.kinds[m_at] == kind; }

    int add(RuleTree::Kind kind, std::vector<int> children = {}) { return m_tree.add(kind, std::move(children)); }

    int chain(RuleTree::Kind kind, Token joiner, int depth, int (Parser::*operand)(int))
    {
        const int first = (this->*operand)(depth);
        if (first < 0 || !is(joiner))
            return first;
        std::vector<int> children{first};
        while (is(joiner)) {
            ++m_at;
            const int next = (this->*operand)(depth);
            if (next < 0)
                return -1;
            children.push_back(next);
        }
        return add(kind, std::move(children));
    }

    int disjunction(int depth) { return chain(RuleTree::Kind::Or, Token::Or, depth, &Parser::conjunction); }
    int conjunction(int depth) { return chain(RuleTree::Kind::And, Token::And, depth, &Parser::unary); }

    int unary(int depth)
    {
        if (depth >= DeepestNesting)
            return -1;
        if (is(Token::Not)) {
            ++m_at;
            const int operand = unary(depth + 1);
            return operand < 0 ? -1 : add(RuleTree::Kind::Not, {operand});
        }
        if (is(Token::Term)) {
            const TermRef &ref = m_tokens.terms[m_at++];
            const int index = add(RuleTree::Kind::Condition, {});
            m_tree.nodes.back().antecedent = std::string(ref.name);
            m_tree.nodes.back().term = std::string(ref.term);
            return index;
        }
        if (!is(Token::Open))
            return -1;
        ++m_at;
        const int inner = disjunction(depth + 1);
        if (inner < 0 || !is(Token::Close))
            return -1;
        ++m_at;
        return add(RuleTree::Kind::Group, {inner});
    }

    const Tokens &m_tokens;
    RuleTree &m_tree;
    std::size_t m_at = 0;
};

RuleReading refused(std::string problem)
{
    RuleReading reading;
    reading.problem = std::move(problem);
    return reading;
}

std::string spaced(std::string name)
{
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

void writeReadable(const RuleTree &tree, int index, std::string &out)
{
    const RuleTree::Node &node = tree.node(index);
    switch (node.kind) {
    case RuleTree::Kind::Condition:
        out += spaced(node.antecedent) + " IS " + node.term;
        return;
    case RuleTree::Kind::Not:
        out += "NOT ";
        writeReadable(tree, node.children.front(), out);
        return;
    case RuleTree::Kind::Group:
        out += "(";
        writeReadable(tree, node.children.front(), out);
        out += ")";
        return;
    case RuleTree::Kind::And:
    case RuleTree::Kind::Or:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out += node.kind == RuleTree::Kind::And ? " AND " : " OR ";
            writeReadable(tree, node.children[i], out);
        }
        return;
    }
}

double truthAt(const RuleTree &tree, int index, const std::function<double(const RuleTree::Node &)> &membership)
{
    const RuleTree::Node &node = tree.node(index);
    switch (node.kind) {
    case RuleTree::Kind::Condition:
        return membership(node);
    case RuleTree::Kind::Not:
        return 1.0 - truthAt(tree, node.children.front(), membership);
    case RuleTree::Kind::Group:
        return truthAt(tree, node.children.front(), membership);
    case RuleTree::Kind::And:
    case RuleTree::Kind::Or: {
        double result = node.kind == RuleTree::Kind::And ? 1.0 : 0.0;
        for (int child : node.children) {
            const double value = truthAt(tree, child, membership);
            result = node.kind == RuleTree::Kind::And ? std::min(result, value) : std::max(result, value);
        }
        return result;
    }
    }
    return 0.0;
}

} // namespace

int RuleTree::add(Kind kind, std::vector<int> children)
{
    Node node;
    node.kind = kind;
    node.children = std::move(children);
    nodes.push_back(std::move(node));
    return static_cast<int>(nodes.size()) - 1;
}

std::vector<int> RuleTree::conditions() const
{
    // Nodes are added as the parser meets them, so conditions stand in text
    // order among the nodes.
    std::vector<int> result;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind == Kind::Condition)
            result.push_back(static_cast<int>(i));
    }
    return result;
}

RuleReading readRule(std::string_view text)
{
    // The consequent clause closes the rule: everything after the last comma.
    const std::size_t comma = text.rfind(',');
    if (comma == std::string_view::npos || trimmed(text.substr(comma + 1)).empty())
        return refused("it does not end with a consequent clause such as \",Pattern['Outro']\"");
    const std::string_view clauseTerm = trimmed(text.substr(comma + 1));
    const std::optional<TermRef> conclusion
        = termLength(clauseTerm) == clauseTerm.size() ? parseTerm(clauseTerm) : std::nullopt;
    if (!conclusion)
        return refused("cannot read its consequent clause " + quoted("," + std::string(clauseTerm)));
    const Terms *consequentTerms = find(VocabularyTable::Consequents, conclusion->name);
    if (!consequentTerms)
        return refused(quoted(conclusion->name) + " is not a consequent");
    if (!hasTerm(*consequentTerms, conclusion->term))
        return refused(quoted(conclusion->term) + " is not a term of " + std::string(conclusion->name));
    const Table &antecedents = *antecedentsOf(conclusion->name);

    // The antecedent, token by token: spaces and tabs between tokens are
    // free, so "~(A | B)" reads as the stored "~ (A |B )" does.
    Tokens tokens;
    const auto add = [&](Token kind, std::size_t at, TermRef ref = {}) {
        tokens.kinds.push_back(kind);
        tokens.at.push_back(at);
        tokens.terms.push_back(ref);
    };
    const std::string_view antecedent = text.substr(0, comma);
    for (std::size_t at = 0; at < antecedent.size();) {
        const char c = antecedent[at];
        if (isBlank(c)) {
            ++at;
            continue;
        }
        if (c == '(' || c == ')' || c == '~' || c == '&' || c == '|') {
            add(c == '(' ? Token::Open : c == ')' ? Token::Close : c == '~' ? Token::Not : c == '&' ? Token::And : Token::Or,
                at);
            ++at;
            continue;
        }
        const std::size_t length = termLength(antecedent.substr(at));
        if (length == 0) {
            std::size_t end = at;
            while (end < antecedent.size() && !isBlank(antecedent[end]))
                ++end;
            return refused("cannot read the item " + quoted(antecedent.substr(at, end - at)) + " at " + place(at));
        }
        const std::optional<TermRef> condition = parseTerm(antecedent.substr(at, length));
        if (!condition)
            return refused("cannot read the item " + quoted(antecedent.substr(at, length)) + " at " + place(at));
        const Terms *terms = find(antecedents, condition->name);
        if (!terms)
            return refused(quoted(condition->name) + " is not an antecedent of " + std::string(conclusion->name)
                           + " rules");
        if (!hasTerm(*terms, condition->term))
            return refused(quoted(condition->term) + " is not a term of " + std::string(condition->name));
        add(Token::Term, at, *condition);
        at += length;
    }

    if (tokens.kinds.empty())
        return refused("it has no condition");
    const long opens = std::count(tokens.kinds.begin(), tokens.kinds.end(), Token::Open);
    const long closes = std::count(tokens.kinds.begin(), tokens.kinds.end(), Token::Close);
    if (opens != closes)
        return refused("its parentheses do not balance");

    ParsedRule rule;
    rule.consequent = std::string(conclusion->name);
    rule.term = std::string(conclusion->term);
    if (const std::optional<std::size_t> failed = Parser(tokens, rule.antecedent).parse()) {
        if (*failed >= tokens.kinds.size())
            return refused("its conditions end before they are complete");
        const std::size_t at = tokens.at[*failed];
        const std::size_t length = tokens.kinds[*failed] == Token::Term ? termLength(antecedent.substr(at)) : 1;
        return refused("its conditions do not join up at " + place(at) + " " + quoted(antecedent.substr(at, length)));
    }
    RuleReading reading;
    reading.rule = std::move(rule);
    return reading;
}

std::optional<std::string> filingProblem(const std::string &consequent, const RuleReading &reading)
{
    if (!reading.rule)
        return reading.problem;
    if (reading.rule->consequent != consequent)
        return "it is filed under " + quoted(consequent) + " but concludes " + quoted(reading.rule->consequent);
    return std::nullopt;
}

std::optional<std::string> ruleProblem(const std::string &consequent, const std::string &text)
{
    return filingProblem(consequent, readRule(text));
}

std::vector<RuleProblem> checkRules(const RuleGroups &rules, const std::function<bool()> &abandon)
{
    std::vector<RuleProblem> problems;
    for (const auto &[consequent, texts] : rules) {
        for (const std::string &text : texts) {
            if (abandon && abandon())
                return problems;
            if (std::optional<std::string> reason = ruleProblem(consequent, text))
                problems.push_back({text, std::move(*reason)});
        }
    }
    return problems;
}

double truthOf(const RuleTree &tree, const std::function<double(const RuleTree::Node &)> &membership)
{
    return tree.root < 0 ? 0.0 : truthAt(tree, tree.root, membership);
}

std::string readableRule(const ParsedRule &rule)
{
    std::string out = "IF ";
    if (rule.antecedent.root >= 0)
        writeReadable(rule.antecedent, rule.antecedent.root, out);
    out += " THEN " + spaced(rule.consequent) + " = " + rule.term;
    return out;
}

std::string escapedText(std::string_view text, std::size_t longest)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == longest) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\')
            out += "\\\\";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '\t')
            out += "\\t";
        else if (byte >= 0x20 && byte < 0x7f)
            out += static_cast<char>(byte);
        else
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xf];
    }
    return out;
}

std::vector<std::string> unreadableRuleLines(const std::vector<RuleProblem> &problems)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < problems.size() && i < ReportedRuleProblems; ++i)
        lines.push_back("cannot read the custom rule \"" + escapedText(problems[i].rule) + "\": "
                        + escapedText(problems[i].reason) + "; it is left out");
    if (problems.size() > ReportedRuleProblems)
        lines.push_back("and " + std::to_string(problems.size() - ReportedRuleProblems)
                        + " more unreadable custom rules, left out too");
    return lines;
}

} // namespace Fuzzy
