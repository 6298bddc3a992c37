// The rewriter's lexer (source_lexer.hpp). Works on bytes: identifiers may
// hold UTF-8, which is all the rewriting needs to know of them.
#include "source_lexer.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace zozerar {
namespace cuda_rewrite {
namespace {

bool is_identifier_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool is_identifier_char(unsigned char c) { return is_identifier_start(c) || std::isdigit(c); }

class lexer {
public:
    explicit lexer(std::string_view s) : s_(s) {}

    std::vector<token> run()
    {
        while (pos_ < s_.size()) step();
        if (directive_ != directive::none) emit(token_kind::end_of_region, pos_, pos_);
        fill_positions();
        return std::move(tokens_);
    }

private:
    enum class directive { none, define, other };

    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    // The length of a backslash-newline at i (0 if there is none there).
    std::size_t splice_at(std::size_t i) const
    {
        if (at(i) != '\\') return 0;
        if (at(i + 1) == '\n') return 2;
        if (at(i + 1) == '\r' && at(i + 2) == '\n') return 3;
        return 0;
    }

    void emit(token_kind kind, std::size_t begin, std::size_t end)
    {
        token t{kind, begin, end, 0, 0};
        t.in_define = directive_ == directive::define;
        t.rewritable = directive_ != directive::other && !in_head_;
        tokens_.push_back(t);
    }

    void step()
    {
        const std::size_t start = pos_;
        const char c = s_[pos_];
        if (const std::size_t n = splice_at(pos_)) {
            pos_ += n;
            return;
        }
        if (c == '\n') {
            if (directive_ != directive::none) emit(token_kind::end_of_region, pos_, pos_);
            directive_ = directive::none;
            line_start_ = true;
            ++pos_;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos_;
            return;
        }
        if (c == '/' && at(pos_ + 1) == '/') {
            // Up to the newline, which a backslash before it continues.
            while (pos_ < s_.size() && s_[pos_] != '\n') {
                const std::size_t n = splice_at(pos_);
                pos_ += n ? n : 1;
            }
            return;
        }
        if (c == '/' && at(pos_ + 1) == '*') {
            const std::size_t close = s_.find("*/", pos_ + 2);
            if (close == std::string_view::npos) {
                emit(token_kind::unterminated, start, s_.size());
                pos_ = s_.size();
            } else {
                pos_ = close + 2;
            }
            return;
        }
        if (c == '#' && line_start_ && directive_ == directive::none) {
            start_directive();
            return;
        }
        line_start_ = false;
        if (is_identifier_start(static_cast<unsigned char>(c))) {
            while (pos_ < s_.size() && is_identifier_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            const std::string_view word = s_.substr(start, pos_ - start);
            if (at(pos_) == '"' && is_string_prefix(word)) {
                literal(start, word.back() == 'R');
            } else if (at(pos_) == '\'' && is_char_prefix(word)) {
                literal(start, false);
            } else {
                emit(token_kind::identifier, start, pos_);
            }
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(at(pos_ + 1))))) {
            number();
            return;
        }
        if (c == '"' || c == '\'') {
            literal(start, false);
            return;
        }
        if (c == '<' || c == '>') {
            while (at(pos_) == c) ++pos_;
            emit(c == '<' ? token_kind::less_run : token_kind::greater_run, start, pos_);
            return;
        }
        if ((c == ':' && at(pos_ + 1) == ':') || (c == '-' && at(pos_ + 1) == '>')) {
            pos_ += 2;
        } else {
            ++pos_;
        }
        emit(token_kind::punctuation, start, pos_);
    }

    static bool is_string_prefix(std::string_view w)
    {
        return w == "u8" || w == "u" || w == "U" || w == "L" || w == "R" || w == "u8R" || w == "uR" || w == "UR" ||
               w == "LR";
    }
    static bool is_char_prefix(std::string_view w) { return w == "u8" || w == "u" || w == "U" || w == "L"; }

    void number()
    {
        const std::size_t start = pos_;
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if ((c == '+' || c == '-') && pos_ > start && std::strchr("eEpP", s_[pos_ - 1]) != nullptr) {
                ++pos_;
            } else if (c == '\'' && std::isalnum(static_cast<unsigned char>(at(pos_ + 1)))) {
                pos_ += 2;  // a digit separator
            } else if (is_identifier_char(c) || c == '.') {
                ++pos_;
            } else {
                break;
            }
        }
        emit(token_kind::number, start, pos_);
    }

    // A literal from `start` (its prefix) whose quote is at pos_.
    void literal(std::size_t start, bool raw)
    {
        const char quote = s_[pos_];
        ++pos_;
        bool closed = false;
        if (raw) {
            const std::size_t open = s_.find('(', pos_);
            const std::size_t line_end = s_.find('\n', pos_);
            if (open != std::string_view::npos && open - pos_ <= 16 &&
                (line_end == std::string_view::npos || open < line_end)) {
                const std::string close = ")" + std::string(s_.substr(pos_, open - pos_)) + "\"";
                const std::size_t end = s_.find(close, open + 1);
                if (end != std::string_view::npos) {
                    pos_ = end + close.size();
                    closed = true;
                }
            }
            if (!closed) pos_ = line_end == std::string_view::npos ? s_.size() : line_end;
        } else {
            while (pos_ < s_.size()) {
                if (const std::size_t n = splice_at(pos_)) {
                    pos_ += n;
                    continue;
                }
                const char c = s_[pos_];
                if (c == '\n') break;
                ++pos_;
                if (c == '\\' && pos_ < s_.size() && s_[pos_] != '\n') {
                    ++pos_;
                } else if (c == quote) {
                    closed = true;
                    break;
                }
            }
        }
        if (!closed) {
            emit(token_kind::unterminated, start, pos_);
            return;
        }
        // A user-defined literal's suffix.
        while (pos_ < s_.size() && is_identifier_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        emit(token_kind::literal, start, pos_);
    }

    void skip_blanks()
    {
        while (pos_ < s_.size()) {
            if (s_[pos_] == ' ' || s_[pos_] == '\t') {
                ++pos_;
            } else if (const std::size_t n = splice_at(pos_)) {
                pos_ += n;
            } else {
                break;
            }
        }
    }

    // `#` at the start of a line: a #define's head is inert and ends a region
    // of its own; #include takes its header name whole; any other directive
    // is inert to its end.
    void start_directive()
    {
        line_start_ = false;
        directive_ = directive::other;
        emit(token_kind::punctuation, pos_, pos_ + 1);
        ++pos_;
        skip_blanks();
        const std::size_t name_start = pos_;
        while (pos_ < s_.size() && is_identifier_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        const std::string_view name = s_.substr(name_start, pos_ - name_start);
        if (name_start != pos_) emit(token_kind::identifier, name_start, pos_);
        if (name == "include" || name == "include_next" || name == "import") {
            skip_blanks();
            if (at(pos_) == '<') {
                const std::size_t start = pos_;
                while (pos_ < s_.size() && s_[pos_] != '>' && s_[pos_] != '\n') ++pos_;
                if (at(pos_) == '>') ++pos_;
                emit(token_kind::literal, start, pos_);
            }
            return;
        }
        if (name != "define") return;
        directive_ = directive::define;
        in_head_ = true;
        skip_blanks();
        const std::size_t macro_start = pos_;
        while (pos_ < s_.size() && is_identifier_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (macro_start != pos_) emit(token_kind::identifier, macro_start, pos_);
        if (macro_start != pos_ && at(pos_) == '(') {
            // The parameter list: names, commas and `...`, up to its ')'.
            while (pos_ < s_.size() && s_[pos_] != ')' && s_[pos_] != '\n') {
                const std::size_t n = splice_at(pos_);
                pos_ += n ? n : 1;
            }
            if (at(pos_) == ')') ++pos_;
            emit(token_kind::punctuation, macro_start, pos_);
        }
        emit(token_kind::end_of_region, pos_, pos_);
        in_head_ = false;
    }

    void fill_positions()
    {
        std::vector<std::size_t> line_starts{0};
        for (std::size_t i = 0; i < s_.size(); ++i)
            if (s_[i] == '\n') line_starts.push_back(i + 1);
        for (token& t : tokens_) {
            const auto next = std::upper_bound(line_starts.begin(), line_starts.end(), t.begin);
            t.line = static_cast<int>(next - line_starts.begin());
            t.column = static_cast<int>(t.begin - *(next - 1)) + 1;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool line_start_ = true;
    bool in_head_ = false;
    directive directive_ = directive::none;
    std::vector<token> tokens_;
};

}  // namespace

std::vector<token> lex_source(std::string_view source) { return lexer(source).run(); }

}  // namespace cuda_rewrite
}  // namespace zozerar
