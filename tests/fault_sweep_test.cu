// The fault sweep: every public operation that allocates, copies or launches
// is run once as is, counting its runtime calls, then once per call with that
// call failed. Each run checks that the failure is reported (a message or a
// result code), that nothing is left allocated once the objects are gone, and
// that the objects are unchanged or correct. Built with the sanitizers, a run
// that reads freed or unwritten memory stops the sweep.
#include "tovcu_hostruntime.hpp"
#include "test_support.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::lines_of;
using zozerar::cuarray;
using zozerar::curarray;

// ---- failure points ------------------------------------------------------------

enum class Call { kMalloc, kMemcpy, kLaunch };
constexpr Call kCalls[] = {Call::kMalloc, Call::kMemcpy, Call::kLaunch};

const char* name_of(Call c)
{
    switch (c) {
    case Call::kMalloc: return "cudaMalloc";
    case Call::kMemcpy: return "cudaMemcpy";
    case Call::kLaunch: return "launch";
    }
    return "?";
}

std::size_t count_of(const hostrt::call_counts& n, Call c)
{
    switch (c) {
    case Call::kMalloc: return n.mallocs;
    case Call::kMemcpy: return n.memcpys;
    case Call::kLaunch: return n.launches;
    }
    return 0;
}

// The error each injected failure returns. A launch is refused with a bad
// configuration, which a GPU reports at the launch and which leaves the
// context usable, so every later call of the operation still works.
cudaError_t code_of(Call c)
{
    switch (c) {
    case Call::kMalloc: return cudaErrorMemoryAllocation;
    case Call::kMemcpy: return cudaErrorInvalidValue;
    case Call::kLaunch: return cudaErrorInvalidConfiguration;
    }
    return cudaSuccess;
}

// The k-th call (from 1) of one kind made by the operation.
struct Point {
    Call call;
    int k;
};

std::string describe(const std::optional<Point>& p)
{
    if (!p) return "no call failed";
    return std::string(name_of(p->call)) + " call " + std::to_string(p->k) + " failed";
}

// One run of an operation: arms the failure of one call just before the
// operation and records what the operation did.
class Trial {
public:
    explicit Trial(std::optional<Point> point) : point_(point) {}

    // Runs the operation with the failure armed; returns what it printed.
    std::string act(const std::function<void()>& operation)
    {
        if (acted_) ADD_FAILURE() << "a trial runs its operation once";
        acted_ = true;
        return capture_stdout([&] {
            const hostrt::call_counts before = hostrt::calls();
            if (point_) arm(*point_);
            operation();
            hostrt::clear_faults();
            const hostrt::call_counts after = hostrt::calls();
            made_ = {after.mallocs - before.mallocs, after.memcpys - before.memcpys, after.launches - before.launches};
        });
    }

    // True when the armed call was made, so the operation saw it fail.
    bool faulted() const { return point_ && count_of(made_, point_->call) >= static_cast<std::size_t>(point_->k); }
    const hostrt::call_counts& made() const { return made_; }

    // The runtime's text for the injected error, which a printed report names.
    std::string error_text() const { return point_ ? cudaGetErrorString(code_of(point_->call)) : ""; }
    bool names_error(const std::string& out) const { return faulted() && out.find(error_text()) != std::string::npos; }

    // After a failure the operation must say so, unless it got past the
    // failure and still gave exactly the correct result.
    void expect_reported(bool reported, bool correct)
    {
        if (!faulted()) return;
        EXPECT_TRUE(reported || correct) << "the failure was neither reported nor absorbed";
        if (!reported && correct) absorbed_ = true;
    }
    bool absorbed() const { return absorbed_; }

private:
    static void arm(const Point& p)
    {
        switch (p.call) {
        case Call::kMalloc: hostrt::fail_malloc(p.k, code_of(p.call)); break;
        case Call::kMemcpy: hostrt::fail_memcpy(p.k, code_of(p.call)); break;
        case Call::kLaunch: hostrt::fail_launch(p.k, code_of(p.call)); break;
        }
    }

    std::optional<Point> point_;
    hostrt::call_counts made_;
    bool acted_ = false;
    bool absorbed_ = false;
};

// A failure point after which some GPU allocations can no longer be found:
// a device header that cannot be read is the only record of the blocks or
// tables it names. Exactly `allocations` stay allocated after the run (on a
// GPU the failed read means a lost context, released by cudaDeviceReset), and
// the sweep then releases them with cudaDeviceReset.
struct Unreachable {
    Call call;
    int k;
    std::size_t allocations;
    const char* why;
};

// One operation of the sweep: `run` builds its objects, calls trial.act
// once around the operation, checks the outcome and destroys the objects.
struct Operation {
    std::string name;
    std::function<void(Trial&)> run;
    std::vector<Unreachable> unreachable = {};
};

// ---- cuarray -------------------------------------------------------------------

// The bytes of a cuarray<float> device header.
struct CuarrayHeader {
    int length;
    float* data;
};
static_assert(sizeof(CuarrayHeader) == sizeof(cuarray<float>), "a device header is read as a CuarrayHeader");

// The elements of the device copy at `d`; nothing when d is not a readable
// header naming a readable block of its length.
std::optional<std::vector<float>> device_copy(const cuarray<float>* d)
{
    CuarrayHeader h{};
    if (d == nullptr || cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost) != cudaSuccess || h.length < 0) {
        cudaGetLastError();
        return std::nullopt;
    }
    std::vector<float> v(static_cast<std::size_t>(h.length));
    if (h.length > 0 && cudaMemcpy(v.data(), h.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return std::nullopt;
    }
    return v;
}

cuarray<float>* sent_copy(const std::vector<float>& values)
{
    cuarray<float>* d = nullptr;
    const cuarray<float> q = rezirave2_test::make_cuarray(values);
    EXPECT_EQ(q._device_send_overwrite(&d), 1) << "setting up a device copy";
    return d;
}

using SendFn = int (cuarray<float>::*)(cuarray<float>**) const;

// A send of `values` into *dptr, which holds a copy of `before` or nothing.
// On success: 1 and a copy of `values`. On failure: a code other than 1 and
// *dptr null, still the copy it was, or a complete copy of `values`.
Operation send_case(std::string name, SendFn send, std::vector<float> values,
                    std::optional<std::vector<float>> before, std::vector<Unreachable> unreachable = {})
{
    return {std::move(name),
            [=](Trial& t) {
                const cuarray<float> q = rezirave2_test::make_cuarray(values);
                cuarray<float>* d = before ? sent_copy(*before) : nullptr;
                int r = 0;
                const std::string out = t.act([&] { r = (q.*send)(&d); });
                EXPECT_EQ(out, "") << "sends print nothing";
                const std::optional<std::vector<float>> now = device_copy(d);
                const bool correct = r == 1 && now == values;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << "result " << r;
                }
                t.expect_reported(r != 1, correct);
                if (t.faulted() && r != 1) {
                    EXPECT_LT(r, 0);
                }
                if (d != nullptr) {
                    EXPECT_TRUE(now) << "*dptr names an unreadable device copy";
                    EXPECT_TRUE(now == values || now == before) << "*dptr holds neither the old copy nor the new";
                }
                EXPECT_EQ(std::vector<float>(q.data, q.data + q.length), values) << "the host array changed";
                cuarray<float>::device_free(&d);
            },
            std::move(unreachable)};
}

// device_free: *dptr null once released; a header that cannot be read is
// left in *dptr (nothing can be released without it), which is the report.
Operation free_case(std::vector<Unreachable> unreachable)
{
    return {"cuarray::device_free",
            [](Trial& t) {
                const std::vector<float> values{1, 2, 3};
                cuarray<float>* d = sent_copy(values);
                const std::string out = t.act([&] { cuarray<float>::device_free(&d); });
                EXPECT_EQ(out, "");
                t.expect_reported(d != nullptr, d == nullptr);
                if (!t.faulted()) {
                    EXPECT_EQ(d, nullptr);
                }
                if (d != nullptr) {
                    EXPECT_EQ(device_copy(d), values) << "the copy left in *dptr changed";
                }
                cuarray<float>::device_free(&d);
                EXPECT_EQ(d, nullptr);
            },
            std::move(unreachable)};
}

// What the cuarray self-test prints when the device copy's header cannot be read.
constexpr const char* kCopyKept = "test_cuarray_sum Error: the device copy could not be released";

Operation cuarray_sum_case(std::vector<Unreachable> unreachable)
{
    return {"test_cuarray_sum",
            [](Trial& t) {
                const std::vector<float> values{0.5f, 1.5f, 2.0f, 4.0f};
                cuarray<float> q = rezirave2_test::make_cuarray(values);
                float sum = -1.0f;
                const std::string out = t.act([&] { sum = zozerar::test_cuarray_sum(&q); });
                const bool correct = sum == 8.0f && out == "error: res=1\n";
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out << "sum " << sum;
                }
                const bool reported = (sum == 0.0f && (t.names_error(out) || out.rfind("error: res=-", 0) == 0)) ||
                                      out.find(kCopyKept) != std::string::npos;
                t.expect_reported(reported, correct);
                EXPECT_EQ(std::vector<float>(q.data, q.data + q.length), values) << "the host array changed";
            },
            std::move(unreachable)};
}

Operation cuarray_selftest_case(std::vector<Unreachable> unreachable)
{
    return {"test_cuarray",
            [](Trial& t) {
                const std::vector<std::string> clean{"q1.length=100", "error: res=1", "sum of array: 4950"};
                const std::vector<std::string> lines = lines_of(t.act([] { zozerar::test_cuarray(); }));
                const bool correct = lines == clean;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct);
                }
                std::string all;
                for (const std::string& l : lines) all += l + "\n";
                const bool reported = t.names_error(all) || (lines.size() > 1 && lines[1] != "error: res=1") ||
                                      all.find(kCopyKept) != std::string::npos;
                t.expect_reported(reported, correct);
            },
            std::move(unreachable)};
}

// ---- curarray ------------------------------------------------------------------

using Ragged = std::vector<std::vector<int>>;

// Sub-array 0 keeps its count, 1 grows from empty, 2 shrinks.
const Ragged kOld{{1, 2}, {}, {3, 4, 5}};
const Ragged kNew{{6, 7}, {8, 9, 10, 11}, {12}};
// kOld's counts with other contents: a push of it only copies.
const Ragged kRefilled{{21, 22}, {}, {23, 24, 25}};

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
        if (count <= 0 || a.hostarrays[i] == nullptr) s.host.emplace_back();
        else s.host.emplace_back(a.hostarrays[i], a.hostarrays[i] + count);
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

// ---- buffers -------------------------------------------------------------------

constexpr int kN = 1000;

// Small integers from -3 to 3, so every partial sum is exact.
std::vector<float> buffer_values()
{
    std::vector<float> v(kN);
    for (int i = 0; i < kN; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i % 7 - 3);
    return v;
}

// One line naming `what` and the injected error, as the buffer operations report.
bool one_report(const Trial& t, const std::string& out, const char* what)
{
    return t.faulted() && out == std::string(what) + " error: " + t.error_text() + "\n";
}

Operation sum_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_sum",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                float want = 0.0f;
                for (float x : v) want += x;
                DeviceBuffer<float> buf(v);
                float got = -100.0f;
                const std::string out = t.act([&] { got = zozerar::dbuff_sum(buf.get(), kN); });
                const bool correct = got == want && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << got << " " << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_sum") && got == 0.0f, correct);
                EXPECT_EQ(buf.to_host(), v) << "the buffer changed";
            },
            std::move(unreachable)};
}

Operation minmax_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_minmax",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                DeviceBuffer<float> buf(v);
                float lo = 99.0f, hi = 99.0f;
                const std::string out = t.act([&] { zozerar::dbuff_minmax(buf.get(), kN, &lo, &hi); });
                const bool correct = lo == -3.0f && hi == 3.0f && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << lo << " " << hi << " " << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_minmax") && lo == 0.0f && hi == 0.0f, correct);
                EXPECT_EQ(buf.to_host(), v) << "the buffer changed";
            },
            std::move(unreachable)};
}

Operation setall_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_setall",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                const std::vector<float> filled(kN, 5.0f);
                DeviceBuffer<float> buf(v);
                const std::string out = t.act([&] { zozerar::dbuff_setall(buf.get(), kN, 5.0f, 4, 64); });
                const std::vector<float> now = buf.to_host();
                const bool correct = now == filled && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_setall"), correct);
                EXPECT_TRUE(now == v || now == filled) << "the buffer is partly filled";
            },
            std::move(unreachable)};
}

// A random fill against the same fill made without failures: afterwards
// the buffer and the seed are each either untouched or what that fill gave.
template <typename State>
Operation random_fill_case(std::string name, void (*fill)(float*, int, State*, int, int), const char* what,
                           std::vector<Unreachable> unreachable)
{
    return {std::move(name),
            [=](Trial& t) {
                constexpr State kSeed = 7;
                const std::vector<float> untouched(kN, -1.0f);
                DeviceBuffer<float> reference(untouched);
                State reference_seed = kSeed;
                fill(reference.get(), kN, &reference_seed, 2, 32);
                const std::vector<float> filled = reference.to_host();
                ASSERT_NE(filled, untouched);

                DeviceBuffer<float> buf(untouched);
                State seed = kSeed;
                const std::string out = t.act([&] { fill(buf.get(), kN, &seed, 2, 32); });
                const std::vector<float> now = buf.to_host();
                const bool correct = now == filled && seed == reference_seed && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(one_report(t, out, what), correct);
                EXPECT_TRUE(now == untouched || now == filled) << "the buffer is partly filled";
                EXPECT_TRUE(seed == kSeed || seed == reference_seed) << "seed " << seed;
            },
            std::move(unreachable)};
}

// The self-test writes one record per fill that worked and none for a fill
// or a copy back that failed.
Operation random_selftest_case(std::vector<Unreachable> unreachable)
{
    return {"test_dbuff_rand_dpr32",
            [](Trial& t) {
                constexpr std::uintmax_t kRecordBytes = 12 + 4ull * 5000 * 5000;
                rezirave2_test::ScratchDir dir(true);
                const std::string out = t.act([] { zozerar::test_dbuff_rand_dpr32(); });
                int rounds = 0;
                for (const std::string& l : lines_of(out)) rounds += l.find(" exec time: ") != std::string::npos;
                std::error_code missing;
                const std::uintmax_t bytes = std::filesystem::file_size(dir.file(), missing);
                ASSERT_FALSE(missing) << "no file written";
                EXPECT_EQ(bytes % kRecordBytes, 0u) << "an incomplete record";
                const std::uintmax_t records = bytes / kRecordBytes;
                const bool correct = rounds == 2 && records == 2 && out.find(" error: ") == std::string::npos;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(t.names_error(out), correct);
                // One failure spoils one round, or both when the buffer is missing.
                if (t.faulted()) {
                    EXPECT_EQ(records, static_cast<std::uintmax_t>(rounds > 0 ? rounds - 1 : 0)) << out;
                }
            },
            std::move(unreachable)};
}

// ---- the table -------------------------------------------------------------------

std::vector<Operation> operations()
{
    using C = cuarray<float>;
    const std::vector<float> values{1.5f, -2.0f, 3.0f, 4.0f};
    const std::vector<float> old_same{9, 9, 9, 9};
    const std::vector<float> old_other{9, 9};
    const char* const kHeaderAndBlock = "a device copy whose header cannot be read is kept whole";
    const char* const kMirrorTables = "the mirror's two GPU tables are named only by its unreadable header";
    return {
        send_case("cuarray::_device_send_overwrite, no copy yet", &C::_device_send_overwrite, values, std::nullopt),
        send_case("cuarray::_device_send_overwrite over a copy", &C::_device_send_overwrite, values, old_other,
                  {}),
        send_case("cuarray::_device_send_overwrite of an empty array", &C::_device_send_overwrite, {}, std::nullopt),
        send_case("cuarray::device_send, no copy yet", &C::device_send, values, std::nullopt),
        send_case("cuarray::device_send into a copy of the same length", &C::device_send, values, old_same),
        send_case("cuarray::device_send over a copy of another length", &C::device_send, values, old_other,
                  {}),
        free_case({}),
        // The self-test's header is read for its block at the release, the
        // fourth copy: both stay allocated.
        cuarray_sum_case({{Call::kMemcpy, 4, 2, kHeaderAndBlock}}),
        cuarray_selftest_case({{Call::kMemcpy, 4, 2, kHeaderAndBlock}}),
        device_new_case("curarray_device_new, first mirror", std::nullopt, {}),
        device_new_case("curarray_device_new over a mirror", kOld, {}),
        push_case("curarray_push, counts and contents changed", kNew,
                  {}),
        push_case("curarray_push, contents changed", kRefilled, {}),
        pull_case({}),
        delete_case({}),
        resize_case({}),
        destructor_case({{Call::kMemcpy, 1, 2, kMirrorTables}}),
        curarray_selftest_case({{Call::kMemcpy, 465, 2, kMirrorTables}}),  // its destructor's header read
        sum_case({}),
        minmax_case({}),
        setall_case({}),
        random_fill_case<int>("dbuff_rand_dpr32", zozerar::dbuff_rand_dpr32, "tovcu::dbuff_rand_dpr32", {}),
        random_fill_case<int>("dbuff_rand_dpr32n", zozerar::dbuff_rand_dpr32n, "tovcu::dbuff_rand_dpr32", {}),
        random_fill_case<long>("dbuff_rand_dpr64", zozerar::dbuff_rand_dpr64, "tovcu::dbuff_rand_dpr64", {}),
        random_selftest_case({}),
    };
}

// ---- the sweep -------------------------------------------------------------------

// Names the run in progress if AddressSanitizer stops the process. The
// undefined-behaviour checks stop it without a callback: with
// REZIRAVE2_SWEEP_TRACE set in the environment every run is named on
// standard error before it starts.
// A plain array, so that it is still there for a report made after the
// static destructors have run (the leak check at exit).
char g_running[256] = "";

#if defined(__SANITIZE_ADDRESS__)
void name_the_run()
{
    if (g_running[0] != '\0') std::fprintf(stderr, "fault sweep stopped in: %s\n", g_running);
}
#endif

const Unreachable* unreachable_at(const Operation& op, const std::optional<Point>& p)
{
    if (!p) return nullptr;
    for (const Unreachable& u : op.unreachable)
        if (u.call == p->call && u.k == p->k) return &u;
    return nullptr;
}

// Runs one trial with its own leak count; returns it for its counts.
Trial run_trial(const Operation& op, std::optional<Point> point)
{
    const std::string running = op.name + ", " + describe(point);
    std::snprintf(g_running, sizeof g_running, "%s", running.c_str());
    static const bool trace = std::getenv("REZIRAVE2_SWEEP_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "[ sweep    ] running: %s\n", g_running);
    SCOPED_TRACE(running);
    cudaGetLastError();
    const std::size_t live = hostrt::live_allocations();
    Trial t(point);
    op.run(t);
    hostrt::clear_faults();
    cudaGetLastError();
    const Unreachable* lost = unreachable_at(op, point);
    EXPECT_EQ(hostrt::live_allocations(), live + (lost != nullptr ? lost->allocations : 0))
        << (lost != nullptr ? lost->why : "device allocations leaked");
    if (lost != nullptr) {
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(hostrt::live_allocations(), live);
    }
    return t;
}

TEST(FaultSweep, EveryRuntimeCallOfEveryOperationFailsCleanly)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(name_the_run);
#endif
    hostrt::reset();
    // REZIRAVE2_SWEEP_ONLY="<operation>, <call> call <k> failed", as the
    // trace names it, runs that one failure point (each operation still runs
    // once to be counted): the way to try a fix.
    const char* const only_env = std::getenv("REZIRAVE2_SWEEP_ONLY");
    const std::string only = only_env != nullptr ? only_env : "";
    std::size_t points = 0, unreachable = 0, absorbed = 0;
    const std::vector<Operation> ops = operations();
    for (const Operation& op : ops) {
        const Trial clean = run_trial(op, std::nullopt);
        const hostrt::call_counts made = clean.made();
        EXPECT_GT(made.mallocs + made.memcpys + made.launches, 0u) << op.name << " makes no runtime call";
        std::printf("[ sweep    ] %s: %zu cudaMalloc, %zu cudaMemcpy, %zu launch\n", op.name.c_str(), made.mallocs,
                    made.memcpys, made.launches);
        for (const Unreachable& u : op.unreachable)
            EXPECT_LE(static_cast<std::size_t>(u.k), count_of(made, u.call))
                << op.name << ": an unreachable entry names " << name_of(u.call) << " call " << u.k
                << ", which the operation no longer makes";
        for (Call c : kCalls) {
            const int n = static_cast<int>(count_of(made, c));
            for (int k = 1; k <= n; ++k) {
                const Point p{c, k};
                ++points;
                if (!only.empty()) {
                    if (op.name + ", " + describe(p) == only) run_trial(op, p);
                    continue;
                }
                if (unreachable_at(op, p) != nullptr) ++unreachable;
                const Trial t = run_trial(op, p);
                EXPECT_TRUE(t.faulted()) << op.name << ": " << describe(p) << " was not reached again";
                if (t.absorbed()) {
                    ++absorbed;
                    std::printf("[ sweep    ] absorbed (correct result, no report): %s, %s\n", op.name.c_str(),
                                describe(p).c_str());
                }
            }
            if (!only.empty()) continue;
            // One call past the count fails nothing: the count is complete.
            const Trial past = run_trial(op, Point{c, n + 1});
            EXPECT_FALSE(past.faulted()) << op.name << " makes more " << name_of(c) << " calls than counted";
        }
    }
    g_running[0] = '\0';
    std::printf("[ sweep    ] %zu operations, %zu failure points: %zu with allocations only an unreadable header "
                "names, %zu absorbed\n",
                ops.size(), points, unreachable, absorbed);
    RecordProperty("operations", static_cast<int>(ops.size()));
    RecordProperty("failure_points", static_cast<int>(points));
}

// The counts the sweep relies on: one per call, a fault striking the call
// that brings the count to its k-th step.
TEST(FaultSweep, CallCountsFollowTheInjectedFaults)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    const hostrt::call_counts before = hostrt::calls();
    float* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 4), cudaErrorInvalidValue)
        << "not counted: no fault can strike it";
    cudaGetLastError();
    const float four[4] = {1, 2, 3, 4};
    hostrt::fail_memcpy(2);
    EXPECT_EQ(cudaMemcpy(p, four, sizeof four, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p, four, sizeof four, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    cudaGetLastError();
    capture_stdout([&] { zozerar::dbuff_setall(p, 4, 0.0f, 0, 1); });  // refused launch, still counted
    const hostrt::call_counts after = hostrt::calls();
    EXPECT_EQ(after.mallocs - before.mallocs, 1u);
    EXPECT_EQ(after.memcpys - before.memcpys, 2u);
    EXPECT_EQ(after.launches - before.launches, 1u);
    hostrt::reset();
    EXPECT_EQ(hostrt::calls().memcpys, after.memcpys) << "reset keeps the counts";
    cudaFree(p);
}

}  // namespace
