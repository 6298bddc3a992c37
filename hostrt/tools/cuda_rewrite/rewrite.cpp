// The rewriting of launches and extern __shared__ declarations over the
// lexer's tokens (cuda_rewrite.hpp says what is rewritten and what not).
#include "cuda_rewrite.hpp"
#include "source_lexer.hpp"

#include <cstdio>
#include <optional>
#include <vector>

namespace zozerar {
namespace cuda_rewrite {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

struct edit {
    std::size_t begin, end;
    std::string text;
};

enum class scope_kind { name_space, linkage, other };

struct failure {
    const token* at;
    std::string message;
};

class rewriter {
public:
    explicit rewriter(std::string_view s) : s_(s), t_(lex_source(s)) {}

    std::optional<failure> run()
    {
        for (std::size_t i = 0; i < t_.size(); ++i) {
            const token& t = t_[i];
            if (t.rewritable && !t.in_define) track_brace(i);
            if (!t.rewritable) continue;
            if (t.kind == token_kind::less_run && t.end - t.begin >= 3) {
                std::size_t resume = 0;
                if (auto f = launch(i, resume)) return f;
                i = resume;
            } else if (is(i, "__shared__")) {
                std::size_t resume = i;
                if (auto f = extern_shared(i, resume)) return f;
                i = resume;
            }
        }
        return std::nullopt;
    }

    std::string output() const
    {
        std::string out;
        out.reserve(s_.size() + 64 * edits_.size());
        std::size_t from = 0;
        for (const edit& e : edits_) {
            out.append(s_.substr(from, e.begin - from));
            out.append(e.text);
            from = e.end;
        }
        out.append(s_.substr(from));
        return out;
    }

private:
    std::string_view text(const token& t) const { return s_.substr(t.begin, t.end - t.begin); }
    std::string_view text(std::size_t i) const { return text(t_[i]); }
    bool valid(std::size_t i) const { return i < t_.size() && t_[i].kind != token_kind::end_of_region; }
    bool is(std::size_t i, std::string_view word) const
    {
        return valid(i) &&
               (t_[i].kind == token_kind::identifier || t_[i].kind == token_kind::punctuation ||
                t_[i].kind == token_kind::literal) &&
               text(i) == word;
    }
    bool is_run(std::size_t i, token_kind kind) const { return valid(i) && t_[i].kind == kind; }
    std::size_t run_length(std::size_t i) const { return t_[i].end - t_[i].begin; }
    static bool is_opener(std::string_view p) { return p == "(" || p == "[" || p == "{"; }
    static bool is_closer(std::string_view p) { return p == ")" || p == "]" || p == "}"; }
    static char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

    // A keyword that can stand where a name ends but is never part of one.
    bool is_stop_word(std::size_t i) const
    {
        static constexpr std::string_view words[] = {"return",   "else",     "do",  "case",   "throw", "co_return",
                                                     "co_yield", "co_await", "new", "delete", "goto",  "typename"};
        for (std::string_view w : words)
            if (text(i) == w) return true;
        return false;
    }

    // The opener matching the closer at i, searching backwards in its region.
    std::size_t match_back(std::size_t i) const
    {
        std::vector<char> want{text(i)[0]};
        for (std::size_t j = i; j-- > 0;) {
            if (!valid(j)) return none;
            if (t_[j].kind != token_kind::punctuation) continue;
            const std::string_view p = text(j);
            if (is_closer(p)) {
                want.push_back(p[0]);
            } else if (is_opener(p)) {
                if (closer_of(p[0]) != want.back()) return none;
                want.pop_back();
                if (want.empty()) return j;
            }
        }
        return none;
    }

    // The closer matching the opener at i, searching forwards in its region.
    std::size_t match_forward(std::size_t i) const
    {
        std::vector<char> want{closer_of(text(i)[0])};
        for (std::size_t j = i + 1; valid(j); ++j) {
            if (t_[j].kind != token_kind::punctuation) continue;
            const std::string_view p = text(j);
            if (is_opener(p)) {
                want.push_back(closer_of(p[0]));
            } else if (is_closer(p)) {
                if (p[0] != want.back()) return none;
                want.pop_back();
                if (want.empty()) return j;
            }
        }
        return none;
    }

    // The '<' that opens the template argument list closed by the '>' run at
    // i, or none.
    std::size_t match_angles_back(std::size_t i) const
    {
        long depth = 0;
        for (std::size_t j = i + 1; j-- > 0;) {
            if (!valid(j)) return none;
            const token& t = t_[j];
            if (t.kind == token_kind::greater_run) {
                depth += static_cast<long>(run_length(j));
            } else if (t.kind == token_kind::less_run) {
                depth -= static_cast<long>(run_length(j));
                if (depth == 0) return j;
                if (depth < 0) return none;
            } else if (t.kind == token_kind::punctuation) {
                const std::string_view p = text(j);
                if (p == ";" || p == "{" || p == "}" || is_opener(p)) return none;
                if (is_closer(p)) {
                    j = match_back(j);
                    if (j == none) return none;
                }
            }
        }
        return none;
    }

    // Whether the token at i can end the operand of a call or subscript.
    bool ends_operand(std::size_t i) const
    {
        if (!valid(i)) return false;
        const token& t = t_[i];
        if (t.kind == token_kind::identifier) return !is_stop_word(i);
        if (t.kind == token_kind::greater_run) return match_angles_back(i) != none;
        return t.kind == token_kind::punctuation && (text(i) == ")" || text(i) == "]");
    }

    // The first token of the kernel expression that ends at i, or none.
    std::size_t kernel_start(std::size_t i) const
    {
        std::size_t j = i;
        while (valid(j)) {
            const token& t = t_[j];
            if (t.kind == token_kind::punctuation && (text(j) == ")" || text(j) == "]")) {
                const std::size_t open = match_back(j);
                if (open == none) return none;
                if (open > 0 && ends_operand(open - 1)) {
                    j = open - 1;  // a call or a subscript
                    continue;
                }
                return text(j) == ")" ? open : none;
            }
            if (t.kind == token_kind::greater_run) {
                const std::size_t open = match_angles_back(j);
                if (open == none || open == 0 || !is_run(open - 1, token_kind::identifier)) return none;
                j = open - 1;
            }
            if (t_[j].kind != token_kind::identifier || is_stop_word(j)) return none;
            std::size_t start = j;
            std::size_t before = j - 1;
            if (j == 0) return start;
            if (is(before, "template") && before > 0) --before;
            if (is(before, "::")) {
                if (before > 0 && (ends_operand(before - 1) && !is(before - 1, ")") && !is(before - 1, "]"))) {
                    j = before - 1;
                    continue;
                }
                return before;  // ::k
            }
            if ((is(before, ".") || is(before, "->")) && before > 0) {
                j = before - 1;
                continue;
            }
            return start;
        }
        return none;
    }

    failure fail(std::size_t i, std::string message) const { return failure{&t_[i], std::move(message)}; }

    std::optional<failure> launch(std::size_t open, std::size_t& resume)
    {
        const std::size_t start = open == 0 ? none : kernel_start(open - 1);
        if (start == none)
            return fail(open, "cannot find the kernel of this launch: '<<<' must follow a kernel's name, a "
                              "template-id or a parenthesised expression");
        // The configuration: up to a run of '>' of 3 or more at bracket depth
        // 0, whose last three close the launch.
        std::vector<char> want;
        std::size_t parts = 1;
        bool part_empty = run_length(open) == 3;
        bool has_angle = run_length(open) > 3;
        std::size_t close = none;
        for (std::size_t j = open + 1;; ++j) {
            if (!valid(j)) return fail(open, "unterminated launch configuration: no '>>>' closes this '<<<'");
            const token& t = t_[j];
            if (t.kind == token_kind::less_run) {
                if (run_length(j) >= 3) return fail(j, "a launch inside a launch configuration is not supported");
                has_angle = true;
            } else if (t.kind == token_kind::greater_run && want.empty() && run_length(j) >= 3) {
                close = j;
                if (run_length(j) > 3) part_empty = false;
                break;
            } else if (t.kind == token_kind::greater_run) {
                has_angle = true;
            } else if (t.kind == token_kind::punctuation) {
                const std::string_view p = text(j);
                if (is_opener(p)) {
                    want.push_back(closer_of(p[0]));
                } else if (is_closer(p)) {
                    if (want.empty() || want.back() != p[0])
                        return fail(j, std::string("unbalanced '") + std::string(p) + "' in the launch configuration");
                    want.pop_back();
                } else if (want.empty() && p == ";") {
                    return fail(open, "unterminated launch configuration: no '>>>' closes this '<<<'");
                } else if (want.empty() && p == ",") {
                    if (part_empty) return fail(j, "empty part in the launch configuration");
                    ++parts;
                    part_empty = true;
                    continue;
                }
            } else if (t.kind == token_kind::unterminated) {
                return fail(j, "unterminated literal or comment in the launch configuration");
            }
            part_empty = false;
        }
        if (part_empty) return fail(close, "empty part in the launch configuration");
        // Commas inside template arguments are not told apart from those
        // between parts, so only a configuration without '<' or '>' is held
        // to at most 4.
        if (parts < 2 || (parts > 4 && !has_angle))
            return fail(open, "the launch configuration has " + std::to_string(parts) +
                                  (parts == 1 ? " part" : " parts") +
                                  "; it takes 2 to 4: grid, block, shared memory bytes, stream");
        const std::size_t args = close + 1;
        if (!is(args, "(")) return fail(close, "a kernel launch needs an argument list '(...)' after '>>>'");
        if (match_forward(args) == none) return fail(args, "unbalanced '(' in the kernel launch's arguments");
        const std::size_t config_begin = t_[open].begin + 3, config_end = t_[close].end - 3;
        std::string replacement = "REZIRAVE2_CHEVRON((";
        replacement.append(s_.substr(t_[start].begin, t_[open].begin - t_[start].begin));
        replacement.append("), (");
        replacement.append(s_.substr(config_begin, config_end - config_begin));
        replacement.append("))");
        edits_.push_back(edit{t_[start].begin, t_[close].end, std::move(replacement)});
        resume = close;
        return std::nullopt;
    }

    // `{` at i: what it opens.
    scope_kind brace_kind(std::size_t i) const
    {
        if (i == 0) return scope_kind::other;
        std::size_t j = i - 1;
        if (valid(j) && t_[j].kind == token_kind::literal && (text(j) == "\"C\"" || text(j) == "\"C++\"") && j > 0 &&
            is(j - 1, "extern"))
            return scope_kind::linkage;
        while (valid(j) && j > 0 && !is(j, "namespace") && ((t_[j].kind == token_kind::identifier) || is(j, "::"))) --j;
        return is(j, "namespace") ? scope_kind::name_space : scope_kind::other;
    }

    void track_brace(std::size_t i)
    {
        if (t_[i].kind != token_kind::punctuation) return;
        if (text(i) == "{") {
            scopes_.push_back(brace_kind(i));
        } else if (text(i) == "}" && !scopes_.empty()) {
            scopes_.pop_back();
        }
    }

    bool at_namespace_scope() const
    {
        for (scope_kind k : scopes_)
            if (k == scope_kind::other) return false;
        return true;
    }

    // `__shared__` at i: an `extern __shared__ T name[];` around it is
    // rewritten; a declaration without extern is left as it is.
    std::optional<failure> extern_shared(std::size_t i, std::size_t& resume)
    {
        std::size_t first = i;
        while (first > 0 && valid(first - 1) && !is(first - 1, ";") && !is(first - 1, "{") && !is(first - 1, "}") &&
               !is(first - 1, ":") && t_[first - 1].rewritable)
            --first;
        std::size_t last = i;  // one past the declaration (its ';' or its region's end)
        long depth = 0;
        while (valid(last) && !(depth == 0 && (is(last, ";") || is(last, "{") || is(last, "}")))) {
            if (t_[last].kind == token_kind::punctuation && is_opener(text(last))) ++depth;
            if (t_[last].kind == token_kind::punctuation && is_closer(text(last))) --depth;
            ++last;
        }
        bool is_extern = false;
        for (std::size_t j = first; j < last; ++j) is_extern = is_extern || is(j, "extern");
        if (!is_extern) return std::nullopt;
        const bool has_semicolon = is(last, ";");
        if (!has_semicolon && (valid(last) || !t_[i].in_define))
            return fail(i, "expected ';' after this extern __shared__ declaration");
        const std::size_t end = has_semicolon ? last : last;  // the tokens of the declaration are [first, end)
        // The element type: every token but extern, __shared__ and the
        // alignment, up to `name [ ]`.
        if (end - first < 3 || !is(end - 1, "]") || !is(end - 2, "[") || !is_run(end - 3, token_kind::identifier))
            return fail(i, "cannot rewrite this extern __shared__ declaration: write it as "
                           "'extern __shared__ T name[];', one array per declaration");
        const std::size_t name = end - 3;
        std::string type;
        std::size_t previous_end = none;
        for (std::size_t j = first; j < name; ++j) {
            if (is(j, "extern") || is(j, "__shared__")) continue;
            if ((is(j, "__align__") || is(j, "alignas")) && is(j + 1, "(")) {
                j = match_forward(j + 1);
                if (j == none) return fail(i, "unbalanced '(' in this extern __shared__ declaration");
                continue;
            }
            if (t_[j].kind == token_kind::punctuation &&
                (text(j) == "[" || text(j) == "," || text(j) == "=" || text(j) == "("))
                return fail(i, "cannot rewrite this extern __shared__ declaration: write it as "
                               "'extern __shared__ T name[];', one array per declaration");
            if (!type.empty() && previous_end != t_[j].begin) type += ' ';
            type.append(text(j));
            previous_end = t_[j].end;
        }
        if (type.empty()) return fail(i, "this extern __shared__ declaration names no element type");
        const bool block_scope = t_[i].in_define || !at_namespace_scope();
        std::string replacement = block_scope ? "REZIRAVE2_EXTERN_SHARED((" : "REZIRAVE2_EXTERN_SHARED_NAMESPACE((";
        replacement += type;
        replacement += "), ";
        replacement.append(text(name));
        replacement += ")";
        const std::size_t begin = t_[first].begin;
        const std::size_t stop = has_semicolon ? t_[last].end : t_[end - 1].end;
        if (has_semicolon) replacement += ';';
        // Keep the declaration's line breaks, continued in a #define body.
        for (std::size_t k = begin; k < stop; ++k)
            if (s_[k] == '\n') replacement += t_[i].in_define ? " \\\n" : "\n";
        edits_.push_back(edit{begin, stop, std::move(replacement)});
        resume = has_semicolon ? last : end - 1;
        return std::nullopt;
    }

    std::string_view s_;
    std::vector<token> t_;
    std::vector<edit> edits_;
    std::vector<scope_kind> scopes_;
};

}  // namespace

rewrite_result rewrite_body(std::string_view source)
{
    rewriter r(source);
    rewrite_result result;
    if (const std::optional<failure> f = r.run()) {
        result.ok = false;
        result.error = rewrite_error{f->at->line, f->at->column, f->message};
        return result;
    }
    result.text = r.output();
    return result;
}

std::string escape_string_literal(std::string_view path)
{
    std::string out;
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", u);
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

rewrite_result rewrite_source(std::string_view source, std::string_view original_path)
{
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    rewrite_result result = rewrite_body(source);
    if (!result.ok) return result;
    result.text = "#include <cuda_runtime.h>\n#line 1 \"" + escape_string_literal(original_path) + "\"\n" + result.text;
    return result;
}

}  // namespace cuda_rewrite
}  // namespace zozerar
