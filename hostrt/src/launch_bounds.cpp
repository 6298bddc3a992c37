// The launch bounds of the loaded kernels. __launch_bounds__ (detail/api.hpp)
// puts a kernel in the code section "rezirave2_launch_bounds.<bound>.<n>";
// the linker keeps each such name as an output section of the executable or
// shared library, and the section headers of each module's file give the
// address range of each. The modules are read at the first launch: a library
// opened with dlopen after it launches its kernels unchecked.
#include "launch_bounds.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zozerar {
namespace hostrt_detail {
namespace {

struct bounded_range {
    std::uintptr_t begin, end;
    unsigned bound;
};

// The bound in a section's name, or 0 when the name is not one of ours or
// its bound was not written as a decimal literal of 1 to 1024.
unsigned bound_in_name(const char* name)
{
    static constexpr char prefix[] = "rezirave2_launch_bounds.";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
    const char* digit = name + sizeof prefix - 1;
    if (*digit < '1' || *digit > '9') return 0;  // a leading 0 would be octal
    unsigned bound = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        bound = bound * 10 + static_cast<unsigned>(*digit - '0');
        if (bound > 1024) return 0;  // no block is larger: nothing to check
    }
    return *digit == '.' ? bound : 0;
}

bool read_at(int fd, void* out, std::size_t bytes, off_t offset)
{
    return pread(fd, out, bytes, offset) == static_cast<ssize_t>(bytes);
}

// Adds the bounded sections of one module, whose file is `path` and whose
// section addresses are offset by `base` once loaded.
void read_module(const char* path, std::uintptr_t base, std::vector<bounded_range>& ranges)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ElfW(Ehdr) header;
    std::vector<ElfW(Shdr)> sections;
    std::string names;
    if (read_at(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shstrndx < header.e_shnum) {
        sections.resize(header.e_shnum);
        if (read_at(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), static_cast<off_t>(header.e_shoff))) {
            const ElfW(Shdr)& table = sections[header.e_shstrndx];
            names.resize(table.sh_size);
            if (!read_at(fd, names.data(), names.size(), static_cast<off_t>(table.sh_offset))) names.clear();
        }
    }
    close(fd);
    if (names.empty() || names.back() != '\0') return;
    for (const ElfW(Shdr) & s : sections) {
        if (s.sh_name >= names.size() || s.sh_addr == 0 || (s.sh_flags & SHF_EXECINSTR) == 0) continue;
        if (const unsigned bound = bound_in_name(names.c_str() + s.sh_name))
            ranges.push_back({base + s.sh_addr, base + s.sh_addr + s.sh_size, bound});
    }
}

std::vector<bounded_range> read_bounds()
{
    std::vector<bounded_range> ranges;
    dl_iterate_phdr(
        [](dl_phdr_info* module, std::size_t, void* out) {
            // The executable has an empty name.
            const char* path =
                module->dlpi_name != nullptr && module->dlpi_name[0] != '\0' ? module->dlpi_name : "/proc/self/exe";
            read_module(path, module->dlpi_addr, *static_cast<std::vector<bounded_range>*>(out));
            return 0;
        },
        &ranges);
    std::sort(ranges.begin(), ranges.end(),
              [](const bounded_range& a, const bounded_range& b) { return a.begin < b.begin; });
    return ranges;
}

}  // namespace

unsigned declared_launch_bound(erased_function kernel)
{
    static const std::vector<bounded_range> ranges = read_bounds();
    const auto address = reinterpret_cast<std::uintptr_t>(kernel);
    // The last range that begins at or below the kernel's address.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                               [](std::uintptr_t a, const bounded_range& r) { return a < r.begin; });
    if (it == ranges.begin()) return 0;
    --it;
    return address < it->end ? it->bound : 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
