#include "rulecheck.h"

#include "rules/vocabularytable.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

std::vector<std::string_view> items(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

enum class Token { Term, Not, Open, Close, Connective };

struct Tokens {
    std::vector<Token> kinds;
    std::vector<std::size_t> item; // the item each token came from
};

// Recursive descent over
//   expression := unary (connective unary)*
//   unary      := "~"* ( term | "(" expression ")" )
class Grammar {
public:
    explicit Grammar(const Tokens &tokens)
        : m_tokens(tokens)
    {
    }

    // The index of the token where the reading fails (the token count when
    // the tokens end too soon), or nothing when they form one expression.
    std::optional<std::size_t> failure()
    {
        if (expression(0) && m_at == m_tokens.kinds.size())
            return std::nullopt;
        return m_at;
    }

private:
    bool is(Token kind) const { return m_at < m_tokens.kinds.size() && m_tokens.kinds[m_at] == kind; }

    bool expression(int depth)
    {
        if (!unary(depth))
            return false;
        while (is(Token::Connective)) {
            ++m_at;
            if (!unary(depth))
                return false;
        }
        return true;
    }

    bool unary(int depth)
    {
        while (is(Token::Not))
            ++m_at;
        if (is(Token::Term)) {
            ++m_at;
            return true;
        }
        if (!is(Token::Open) || depth >= DeepestNesting)
            return false;
        ++m_at;
        if (!expression(depth + 1) || !is(Token::Close))
            return false;
        ++m_at;
        return true;
    }

    const Tokens &m_tokens;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::string> ruleProblem(const std::string &consequent, const std::string &text)
{
    const std::vector<std::string_view> parts = items(text);

    // The consequent clause closes the rule.
    const std::string_view clause = parts.back();
    if (clause.empty() || clause.front() != ',')
        return std::string("it does not end with a consequent clause such as \",Pattern['Outro']\"");
    const std::optional<TermRef> conclusion = parseTerm(clause.substr(1));
    if (!conclusion)
        return "cannot read its consequent clause " + quoted(clause);
    const Terms *consequentTerms = find(VocabularyTable::Consequents, conclusion->name);
    if (!consequentTerms)
        return quoted(conclusion->name) + " is not a consequent";
    if (!hasTerm(*consequentTerms, conclusion->term))
        return quoted(conclusion->term) + " is not a term of " + std::string(conclusion->name);
    if (conclusion->name != consequent)
        return "it is filed under " + quoted(consequent) + " but concludes " + quoted(conclusion->name);
    const Table &antecedents = *antecedentsOf(conclusion->name);

    Tokens tokens;
    const auto add = [&](Token kind, std::size_t item) {
        tokens.kinds.push_back(kind);
        tokens.item.push_back(item);
    };
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string_view item = parts[i];
        if (item.empty())
            return "item " + std::to_string(i + 1) + " is empty (two spaces in a row, or one at the start)";
        if (item == "(" || item == ")" || item == "~" || item == "&" || item == "|") {
            add(item == "(" ? Token::Open : item == ")" ? Token::Close : item == "~" ? Token::Not : Token::Connective, i);
            continue;
        }
        std::size_t at = 0;
        if (item[0] == '&' || item[0] == '|') {
            add(Token::Connective, i);
            ++at;
        } else if (item[0] == '(') {
            add(Token::Open, i);
            ++at;
        }
        if (at < item.size() && item[at] == '~') {
            add(Token::Not, i);
            ++at;
        }
        const std::optional<TermRef> condition = parseTerm(item.substr(at));
        if (!condition)
            return "cannot read the item " + quoted(item);
        const Terms *terms = find(antecedents, condition->name);
        if (!terms)
            return quoted(condition->name) + " is not an antecedent of " + std::string(conclusion->name) + " rules";
        if (!hasTerm(*terms, condition->term))
            return quoted(condition->term) + " is not a term of " + std::string(condition->name);
        add(Token::Term, i);
    }

    if (tokens.kinds.empty())
        return std::string("it has no condition");
    const long opens = std::count(tokens.kinds.begin(), tokens.kinds.end(), Token::Open);
    const long closes = std::count(tokens.kinds.begin(), tokens.kinds.end(), Token::Close);
    if (opens != closes)
        return std::string("its parentheses do not balance");
    if (const std::optional<std::size_t> failed = Grammar(tokens).failure()) {
        if (*failed >= tokens.kinds.size())
            return std::string("its conditions end before they are complete");
        const std::size_t item = tokens.item[*failed];
        return "its conditions do not join up at item " + std::to_string(item + 1) + " " + quoted(parts[item]);
    }
    return std::nullopt;
}

std::vector<RuleProblem> checkRules(const RuleGroups &rules)
{
    std::vector<RuleProblem> problems;
    for (const auto &[consequent, texts] : rules) {
        for (const std::string &text : texts) {
            if (std::optional<std::string> reason = ruleProblem(consequent, text))
                problems.push_back({text, std::move(*reason)});
        }
    }
    return problems;
}

} // namespace Fuzzy
