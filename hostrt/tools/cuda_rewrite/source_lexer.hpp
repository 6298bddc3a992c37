// The rewriter's lexer: one pass over a CUDA source, giving the tokens that
// the rewriting looks at. Comments, whitespace and line continuations are
// skipped; string and character literals (raw, with prefixes) are single
// tokens; each preprocessor directive is a region of its own, closed by an
// end_of_region token, so that no construct is taken across its end.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zozerar {
namespace cuda_rewrite {

enum class token_kind {
    identifier,
    number,
    literal,        // string or character literal, prefix and suffix included
    less_run,       // a run of '<' characters (`<<<` is one of 3 or more)
    greater_run,    // a run of '>' characters
    punctuation,    // one character, or "::" or "->"
    end_of_region,  // the end of a directive's text, or of the directive's head
    unterminated,   // a literal or block comment that reaches the end of its region
};

struct token {
    token_kind kind;
    std::size_t begin;  // offset in the source
    std::size_t end;
    int line;  // 1-based
    int column;
    // Whether the token lies in a #define body (rewritten as code, lines
    // continued with backslashes) and whether it may be rewritten at all
    // (false in every other directive).
    bool in_define = false;
    bool rewritable = true;
};

// All tokens of `source`, in order. A #define's head (`#define NAME` or
// `#define NAME(params)`) is inert and followed by an end_of_region, so that
// its body starts a region of its own.
std::vector<token> lex_source(std::string_view source);

}  // namespace cuda_rewrite
}  // namespace zozerar
