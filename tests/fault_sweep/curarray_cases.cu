// The fault sweep's operations of curarray: mirror, push, pull, delete,
// resize, destructor and self-test.
#include "sweep.hpp"
#include <rezirave2/hostrt/test_controls.hpp>
#include "test_support.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fault_sweep {

// ---- curarray ------------------------------------------------------------------

std::vector<int> counts_of(const Ragged& r)
{
    std::vector<int> c;
    for (const auto& s : r) c.push_back(static_cast<int>(s.size()));
    return c;
}

// Gives the host side of `a` (of r's length) the counts and contents of r.
void set_host(curarray<int>& a, const Ragged& r)
{
    ASSERT_EQ(a.length, static_cast<int>(r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) {
        ASSERT_EQ(zozerar::curarray_resize_sub(&a, static_cast<int>(i), static_cast<int>(r[i].size())), 0);
        std::copy(r[i].begin(), r[i].end(), a.hostarrays[i]);
    }
}

// Fills an empty array with r, and mirrors it on the GPU if asked.
void build(curarray<int>& a, const Ragged& r, bool mirrored)
{
    ASSERT_EQ(zozerar::curarray_resize(&a, static_cast<int>(r.size())), 0);
    set_host(a, r);
    if (mirrored) {
        ASSERT_EQ(zozerar::curarray_device_new(&a), 0) << "setting up the mirror";
    }
}

// What a curarray holds, read back through its own tables; every
// inconsistency between the host side and the mirror is a failure.
struct RaggedState {
    Ragged host;
    bool mirrored = false;
    Ragged mirror;
};

RaggedState state_of(const curarray<int>& a)
{
    RaggedState s;
    if (a.length < 0) {
        ADD_FAILURE() << "negative length " << a.length;
        return s;
    }
    const std::size_t n = static_cast<std::size_t>(a.length);
    for (std::size_t i = 0; i < n; ++i) {
        const int count = a.sublengths[i];
        EXPECT_GE(count, 0) << "sub-array " << i;
        if (count > 0 && a.hostarrays[i] == nullptr) ADD_FAILURE() << "sub-array " << i << " has no host block";
        if (count <= 0 || a.hostarrays[i] == nullptr)
            s.host.emplace_back();
        else
            s.host.emplace_back(a.hostarrays[i], a.hostarrays[i] + count);
    }
    s.mirrored = a.devptr != nullptr;
    if (!s.mirrored) {
        EXPECT_EQ(a.device, -1) << "an array without a mirror names a GPU";
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(a.devarrays[i], nullptr) << "an array without a mirror keeps GPU block " << i;
        return s;
    }
    zozerar::curarray_detail::header_image<int> h{};
    if (cudaMemcpy(&h, a.devptr, sizeof h, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        ADD_FAILURE() << "the mirror's header cannot be read";
        return s;
    }
    EXPECT_EQ(h.length, a.length) << "the mirror's length";
    EXPECT_EQ(h.device, a.device) << "the mirror's device";
    if (h.length != a.length || n == 0) return s;
    std::vector<int*> blocks(n);
    std::vector<int> counts(n);
    if (cudaMemcpy(blocks.data(), h.devarrays, n * sizeof(int*), cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(counts.data(), h.sublengths, n * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        ADD_FAILURE() << "the mirror's tables cannot be read";
        return s;
    }
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(blocks[i], a.devarrays[i]) << "the host's record of GPU block " << i << " differs from the mirror's";
        std::vector<int> sub(static_cast<std::size_t>(counts[i] > 0 ? counts[i] : 0));
        // The stand-in refuses a copy that leaves the block: a count larger
        // than the block it names fails here.
        if (!sub.empty() &&
            cudaMemcpy(sub.data(), blocks[i], sub.size() * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
            cudaGetLastError();
            ADD_FAILURE() << "sub-array " << i << " of the mirror (count " << counts[i] << ") cannot be read";
        }
        s.mirror.push_back(sub);
    }
    return s;
}

// Each sub-array is old or new, and the counts are all old or all new:
// a mirror is never left half-way between two versions.
bool old_or_new(const Ragged& m, const Ragged& old, const Ragged& neu)
{
    if (counts_of(m) != counts_of(old) && counts_of(m) != counts_of(neu)) return false;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i] != old[i] && m[i] != neu[i]) return false;
    return true;
}

// The array must still be usable: a push makes the mirror the host's.
void expect_push_recovers(curarray<int>& a, const Ragged& host)
{
    EXPECT_EQ(zozerar::curarray_push(&a), 0) << "a push after the failure";
    const RaggedState s = state_of(a);
    EXPECT_TRUE(s.mirrored);
    EXPECT_EQ(s.mirror, host) << "the mirror after another push";
}

Operation device_new_case(std::string name, std::optional<Ragged> mirrored_before, std::vector<Unreachable> unreachable)
{
    return {std::move(name),
            [=](Trial& t) {
                curarray<int> a;
                build(a, mirrored_before ? *mirrored_before : kNew, mirrored_before.has_value());
                if (mirrored_before) set_host(a, kNew);
                int r = 0;
                const std::string out = t.act([&] { r = zozerar::curarray_device_new(&a); });
                cudaGetLastError();  // left pending for the caller by design
                EXPECT_EQ(out, "") << "curarray_device_new prints nothing";
                const RaggedState s = state_of(a);
                EXPECT_EQ(s.host, kNew) << "the host side changed";
                const bool correct = r == 0 && s.mirrored && s.mirror == kNew;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r;
                }
                t.expect_reported(r == 1, correct);
                if (t.faulted() && !correct && s.mirrored) {
                    ASSERT_TRUE(mirrored_before) << "a failed first mirror is released";
                    EXPECT_EQ(s.mirror, *mirrored_before) << "a mirror kept is the old one";
                }
                EXPECT_EQ(zozerar::curarray_device_new(&a), 0) << "another device_new";
                EXPECT_EQ(state_of(a).mirror, kNew);
            },
            std::move(unreachable)};
}

Operation push_case(std::string name, Ragged pushed, std::vector<Unreachable> unreachable)
{
    return {std::move(name),
            [=](Trial& t) {
                curarray<int> a;
                build(a, kOld, true);
                set_host(a, pushed);
                int r = 0;
                const std::string out = t.act([&] { r = zozerar::curarray_push(&a); });
                const RaggedState s = state_of(a);
                EXPECT_EQ(s.host, pushed) << "a push changed the host side";
                EXPECT_TRUE(s.mirrored) << "a push dropped the mirror";
                const bool correct = r == 0 && s.mirror == pushed && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r << ", printed: " << out;
                }
                t.expect_reported(r > 0 && t.names_error(out), correct);
                if (t.faulted()) {
                    EXPECT_TRUE(old_or_new(s.mirror, kOld, pushed)) << "the mirror is half-updated";
                }
                expect_push_recovers(a, pushed);
                EXPECT_EQ(zozerar::curarray_pull(&a), 0);
                EXPECT_EQ(state_of(a).host, pushed) << "a pull after the repeated push";
            },
            std::move(unreachable)};
}

Operation pull_case(std::vector<Unreachable> unreachable)
{
    return {"curarray_pull",
            [](Trial& t) {
                curarray<int> a;
                build(a, kOld, true);
                set_host(a, kNew);  // host edits the pull overwrites
                int r = 0;
                const std::string out = t.act([&] { r = zozerar::curarray_pull(&a); });
                const RaggedState s = state_of(a);
                EXPECT_TRUE(s.mirrored);
                EXPECT_EQ(s.mirror, kOld) << "a pull changed the mirror";
                const bool correct = r == 0 && s.host == kOld && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r << ", printed: " << out;
                }
                t.expect_reported(r > 0 && t.names_error(out), correct);
                // A sub-array whose count changes loses its contents before
                // the copy, so a failed copy leaves it zero-filled.
                ASSERT_EQ(s.host.size(), kOld.size());
                for (std::size_t i = 0; i < kOld.size(); ++i) {
                    const std::vector<int> zeros(kOld[i].size(), 0);
                    EXPECT_TRUE(s.host[i] == kNew[i] || s.host[i] == kOld[i] || s.host[i] == zeros)
                        << "host sub-array " << i << " after the failed pull";
                }
                EXPECT_EQ(zozerar::curarray_pull(&a), 0) << "another pull";
                EXPECT_EQ(state_of(a).host, kOld);
            },
            std::move(unreachable)};
}

Operation delete_case(std::vector<Unreachable> unreachable)
{
    return {"curarray_device_delete",
            [](Trial& t) {
                curarray<int> a;
                build(a, kOld, true);
                int r = 0;
                const std::string out = t.act([&] { r = zozerar::curarray_device_delete(&a); });
                EXPECT_EQ(out, "") << "curarray_device_delete prints nothing";
                const RaggedState s = state_of(a);
                EXPECT_EQ(s.host, kOld) << "a delete changed the host side";
                const bool correct = r == 0 && !s.mirrored;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r;
                }
                t.expect_reported(r == 1, correct);
                if (s.mirrored) {
                    EXPECT_EQ(s.mirror, kOld) << "a mirror kept is unchanged";
                }
                EXPECT_EQ(zozerar::curarray_device_delete(&a), 0) << "another delete";
                EXPECT_EQ(a.devptr, nullptr);
            },
            std::move(unreachable)};
}

Operation resize_case(std::vector<Unreachable> unreachable)
{
    return {"curarray_resize of a mirrored array",
            [](Trial& t) {
                const Ragged kept(kOld.begin(), kOld.begin() + 2);
                curarray<int> a;
                build(a, kOld, true);
                int r = 0;
                const std::string out = t.act([&] { r = zozerar::curarray_resize(&a, 2); });
                cudaGetLastError();  // left pending for the caller by design
                EXPECT_EQ(out, "");
                const RaggedState s = state_of(a);
                const bool correct = r == 0 && s.host == kept && s.mirrored && s.mirror == kept;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r;
                }
                t.expect_reported(r == 1, correct);
                if (t.faulted() && !correct) {
                    // Either nothing changed, or the array is resized and unmirrored.
                    const bool unchanged = s.host == kOld && s.mirrored && s.mirror == kOld;
                    const bool unmirrored = s.host == kept && !s.mirrored;
                    EXPECT_TRUE(unchanged || unmirrored) << "length " << a.length << ", mirrored " << s.mirrored;
                }
                if (!s.mirrored) {
                    EXPECT_EQ(zozerar::curarray_device_new(&a), 0) << "mirroring it again";
                }
                expect_push_recovers(a, state_of(a).host);
            },
            std::move(unreachable)};
}

// A destructor has no one to report to: it must release everything it can
// and leave the caller's last error as it was.
Operation destructor_case(std::vector<Unreachable> unreachable)
{
    return {"~curarray of a mirrored array",
            [](Trial& t) {
                auto a = std::make_unique<curarray<int>>();
                build(*a, kOld, true);
                cudaError_t pending = cudaSuccess;
                const std::string out = t.act([&] {
                    a.reset();
                    pending = cudaPeekAtLastError();
                });
                EXPECT_EQ(out, "");
                EXPECT_EQ(pending, cudaSuccess) << "the destructor left an error pending";
            },
            std::move(unreachable)};
}

Operation curarray_selftest_case(std::vector<Unreachable> unreachable)
{
    return {"test_tovcurarray1",
            [](Trial& t) {
                std::vector<std::string> clean{"test_tovcurarray1:"};
                for (int j = 0; j < 5; ++j) clean.push_back("array[" + std::to_string(j) + "], size 5");
                for (int j = 0; j < 5; ++j)
                    clean.push_back("array[" + std::to_string(j) + "], size " + std::to_string(j));
                int r = -1;
                const std::string out = t.act([&] { r = zozerar::test_tovcurarray1(); });
                const bool correct = r == 0 && lines_of(out) == clean;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r << ", printed:\n" << out;
                }
                t.expect_reported(r != 0 || t.names_error(out), correct);
            },
            std::move(unreachable)};
}

}  // namespace fault_sweep
