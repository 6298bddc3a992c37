// The source step that lets an unchanged CUDA program build on the host
// backend: it rewrites what is not C++ into macros of the host runtime, and
// touches nothing else.
//
// What it rewrites:
// - Every launch `KERNEL<<<CFG>>>(ARGS)` becomes
//   `REZIRAVE2_CHEVRON((KERNEL), (CFG))(ARGS)`. KERNEL is read backwards from
//   `<<<`: a name, a qualified name (`a::b::k`, `::k`), a template-id (`k<T,
//   (N > 2)>`, nested `<...>` and parentheses), a parenthesised expression
//   (`(*fp)`), a member (`obj.fn`, `p->fn`), a subscript or a call. CFG is the
//   text up to the `>>>` at bracket depth 0, of 2 to 4 parts; ARGS is copied
//   as written. A launch written in a #define body is rewritten there.
// - `extern __shared__ TYPE NAME[];`, with const/volatile, __align__(n) and
//   alignas(n) in any order before NAME, becomes
//   `REZIRAVE2_EXTERN_SHARED((TYPE), NAME);` inside a function (or in a
//   #define body) and `REZIRAVE2_EXTERN_SHARED_NAMESPACE((TYPE), NAME);` where
//   only namespace and extern "C" braces enclose it. The alignment is dropped
//   from TYPE: dynamic shared memory is aligned for every type anyway.
// - Every line stays where it was (newlines inside a launch are kept, and the
//   output starts with `#include <cuda_runtime.h>` and `#line 1 "<original>"`),
//   so compiler messages, __LINE__, assert and debuggers name the original.
//
// What it leaves alone: comments, string literals (raw ones and those with
// an encoding prefix too), character literals, #include lines and every
// directive other than #define. What it cannot see: a launch whose `<<<` or
// `>>>` comes from a macro's expansion or from token pasting, and launches in
// headers that are not rewritten themselves (list them with the sources).
// A launch it cannot parse (no configuration end, no kernel, no argument
// list) is an error at the launch's line and column.
#pragma once

#include <string>
#include <string_view>

namespace zozerar {
namespace cuda_rewrite {

struct rewrite_error {
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in bytes
    std::string message;
};

struct rewrite_result {
    std::string text;  // the rewritten source (empty when failed)
    bool ok = true;
    rewrite_error error;  // when !ok
};

// Rewrites launches and extern __shared__ declarations; every other byte of
// `source` is copied, and the output has as many lines as the input.
rewrite_result rewrite_body(std::string_view source);

// rewrite_body, preceded by `#include <cuda_runtime.h>` and a #line directive
// that names `original_path` (as a string literal), so the result compiles on
// the host backend and reports the original's file and lines. A leading
// UTF-8 byte order mark is dropped.
rewrite_result rewrite_source(std::string_view source, std::string_view original_path);

// `path` as the contents of a C string literal: backslashes, quotes and
// control characters escaped.
std::string escape_string_literal(std::string_view path);

}  // namespace cuda_rewrite
}  // namespace zozerar
