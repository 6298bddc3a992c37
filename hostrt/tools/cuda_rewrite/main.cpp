// rezirave2_cuda_rewrite: rewrites one CUDA source so that it compiles as C++
// on the host backend (cuda_rewrite.hpp says how).
//
//   rezirave2_cuda_rewrite <input> <output> [<name for #line and messages>]
//
// Errors go to standard error as `file:line:col: error: message`, the
// compiler's format, and the exit status is 1; the output is then left
// untouched. The output is written beside its final name and renamed into
// place, so a build never sees half of it.
#include "cuda_rewrite.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

int io_error(const std::string& path, const char* what)
{
    std::fprintf(stderr, "%s: error: %s: %s\n", path.c_str(), what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <input.cu> <output> [<name for #line>]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1], output = argv[2];
    const std::string name = argc == 4 ? argv[3] : input;
    std::ifstream in(input, std::ios::binary);
    if (!in) return io_error(input, "cannot open the source");
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return io_error(input, "cannot read the source");
    const zozerar::cuda_rewrite::rewrite_result r = zozerar::cuda_rewrite::rewrite_source(contents.str(), name);
    if (!r.ok) {
        std::fprintf(stderr, "%s:%d:%d: error: %s\n", name.c_str(), r.error.line, r.error.column,
                     r.error.message.c_str());
        return 1;
    }
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return io_error(temporary, "cannot create the output");
        out.write(r.text.data(), static_cast<std::streamsize>(r.text.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return io_error(temporary, "cannot write the output");
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        const int saved = errno;
        std::remove(temporary.c_str());
        errno = saved;
        return io_error(output, "cannot move the output into place");
    }
    return 0;
}
