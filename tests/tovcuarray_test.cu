// cuarray: host ownership (resize, deep copies, moves), the device header the
// transfers build, every failure code without a leak, and the self-test.
#include "tovcuarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zozerar::cuarray;
using rezirave2_test::capture_stdout;
using rezirave2_test::LeakCheck;
using rezirave2_test::make_cuarray;
using rezirave2_test::lines_of;
namespace hostrt = rezirave2_test::hostrt;

template <typename T>
std::vector<T> contents(const cuarray<T>& a)
{
    if (a.data == nullptr || a.length <= 0) return {};
    return std::vector<T>(a.data, a.data + a.length);
}

// What a device header holds, read back as bytes (the kernels' view of it).
template <typename T>
struct DeviceView {
    int length = -1;
    const void* data = nullptr;
    std::vector<T> elements;
};

template <typename T>
DeviceView<T> read_device(const cuarray<T>* header)
{
    struct {
        int length;
        T* data;
    } image{};
    static_assert(sizeof image == sizeof(cuarray<T>), "the header is two fields");
    DeviceView<T> view;
    if (cudaMemcpy(&image, header, sizeof image, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        ADD_FAILURE() << "the device header cannot be read";
        return view;
    }
    view.length = image.length;
    view.data = image.data;
    if (image.data != nullptr && image.length > 0) {
        view.elements.resize(static_cast<std::size_t>(image.length));
        if (cudaMemcpy(view.elements.data(), image.data, view.elements.size() * sizeof(T), cudaMemcpyDeviceToHost) !=
            cudaSuccess) {
            cudaGetLastError();
            ADD_FAILURE() << "the device elements cannot be read";
        }
    }
    return view;
}

// Checks the count of live device allocations where the stand-in keeps one.
void expect_live(std::size_t n)
{
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(hostrt::live_allocations(), n);
    }
}

// ---- host object -----------------------------------------------------------

TEST(CuarrayResize, KeepsZeroFillsTruncatesAndReleases)
{
    struct Case {
        const char* name;
        std::vector<int> before;
        int n;
        std::vector<int> after;
    } cases[] = {
        {"empty to 3", {}, 3, {0, 0, 0}},
        {"grow keeps and zero-fills", {1, 2}, 4, {1, 2, 0, 0}},
        {"shrink keeps the first", {1, 2, 3, 4}, 2, {1, 2}},
        {"same size", {5, 6}, 2, {5, 6}},
        {"to 0 releases", {1, 2}, 0, {}},
        {"empty to 0", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cuarray<int> a = make_cuarray(c.before);
        a.resize(c.n);
        EXPECT_EQ(a.length, static_cast<int>(c.after.size()));
        EXPECT_EQ(contents(a), c.after);
        if (c.after.empty()) {
            EXPECT_EQ(a.data, nullptr);
        }
    }
}

TEST(CuarrayResize, NegativeSizeChangesNothing)
{
    cuarray<float> a = make_cuarray<float>({1.5f, 2.5f});
    const float* block = a.data;
    a.resize(-1);
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(contents(a), (std::vector<float>{1.5f, 2.5f}));
    cuarray<float> empty;
    empty.resize(-7);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.data, nullptr);
}

// Deep copies and owning moves: under the sanitizers a shared block would
// show up as a double free.
TEST(CuarrayOwnership, CopiesAreDeepAndMovesTransferTheBlock)
{
    const cuarray<int> original = make_cuarray<int>({7, 8, 9});

    cuarray<int> copy(original);
    ASSERT_NE(copy.data, original.data);
    copy.data[0] = -1;
    EXPECT_EQ(contents(original), (std::vector<int>{7, 8, 9}));

    cuarray<int> assigned = make_cuarray<int>({1});
    assigned = original;
    EXPECT_NE(assigned.data, original.data);
    EXPECT_EQ(contents(assigned), contents(original));
    assigned = assigned;  // self-assignment keeps the elements
    EXPECT_EQ(contents(assigned), contents(original));
    assigned = cuarray<int>();
    EXPECT_EQ(assigned.length, 0);
    EXPECT_EQ(assigned.data, nullptr);

    cuarray<int> moved(std::move(copy));
    EXPECT_EQ(contents(moved), (std::vector<int>{-1, 8, 9}));
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.length, 0);

    cuarray<int> target = make_cuarray<int>({4, 4});
    const int* block = moved.data;
    target = std::move(moved);
    EXPECT_EQ(target.data, block);
    EXPECT_EQ(moved.data, nullptr);
    EXPECT_EQ(moved.length, 0);
}

// The default constructor and the destructor also run in device code.
struct EmptyStateInKernel {
    __host__ __device__ int operator()(int) const
    {
        cuarray<float> a;
        return (a.length == 0 && a.data == nullptr) ? 1 : 0;
    }
};

TEST(CuarrayDevice, DefaultConstructionIsEmptyOnBothSides)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::vector<int> in{0, 1, 2};
    EXPECT_EQ(rezirave2_test::run_on_device<int>(EmptyStateInKernel{}, in),
              rezirave2_test::run_on_host<int>(EmptyStateInKernel{}, in));
    EXPECT_EQ(rezirave2_test::run_on_host<int>(EmptyStateInKernel{}, in), (std::vector<int>{1, 1, 1}));
}

// ---- transfers -------------------------------------------------------------

TEST(CuarrayTransfer, EmptyHostArraysSendAnEmptyHeader)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    cuarray<float> empty;
    cuarray<float> negative;  // inconsistent fields are treated as empty
    negative.length = -5;
    cuarray<float> no_block;
    no_block.length = 3;
    const std::size_t base = hostrt::live_allocations();
    for (const cuarray<float>* host : {&empty, &negative, &no_block}) {
        cuarray<float>* header = nullptr;
        EXPECT_EQ(host->_device_send_overwrite(&header), 1);
        ASSERT_NE(header, nullptr);
        expect_live(base + 1);
        const DeviceView<float> view = read_device(header);
        EXPECT_EQ(view.length, 0);
        EXPECT_EQ(view.data, nullptr);
        cuarray<float>::device_free(&header);
        EXPECT_EQ(header, nullptr);
    }
}

TEST(CuarrayTransfer, OverwriteReleasesThePreviousCopyFirst)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::size_t base = hostrt::live_allocations();
    const cuarray<int> first = make_cuarray<int>({1, 2, 3});
    const cuarray<int> second = make_cuarray<int>({4, 5, 6, 7, 8});
    cuarray<int>* header = nullptr;
    ASSERT_EQ(first._device_send_overwrite(&header), 1);
    expect_live(base + 2);
    if (rezirave2_test::host_backend()) {
        // Room for the new copy only: the old pair must go before the new
        // pair is made.
        hostrt::set_device_memory_limit(0, sizeof(cuarray<int>) + 5 * sizeof(int));
    }
    ASSERT_EQ(second._device_send_overwrite(&header), 1);
    hostrt::clear_device_memory_limits();
    expect_live(base + 2);
    const DeviceView<int> view = read_device(header);
    EXPECT_EQ(view.length, 5);
    EXPECT_EQ(view.elements, (std::vector<int>{4, 5, 6, 7, 8}));
    cuarray<int>::device_free(&header);
    expect_live(base);
}

TEST(CuarrayTransfer, SendReusesAMatchingCopyAndOtherwiseOverwrites)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::size_t base = hostrt::live_allocations();
    cuarray<float> host = make_cuarray<float>({0.5f, 1.5f, 2.5f});
    cuarray<float>* header = nullptr;

    ASSERT_EQ(host.device_send(&header), 1);  // null variable: a fresh copy
    cuarray<float>* const first = header;
    const void* const first_block = read_device(header).data;
    expect_live(base + 2);

    host.data[1] = -4.0f;
    ASSERT_EQ(host.device_send(&header), 1);  // same length: elements only
    EXPECT_EQ(header, first);
    DeviceView<float> view = read_device(header);
    EXPECT_EQ(view.data, first_block);
    EXPECT_EQ(view.elements, (std::vector<float>{0.5f, -4.0f, 2.5f}));
    expect_live(base + 2);

    host.resize(5);
    ASSERT_EQ(host.device_send(&header), 1);  // new length: overwritten
    view = read_device(header);
    EXPECT_EQ(view.length, 5);
    EXPECT_EQ(view.elements, (std::vector<float>{0.5f, -4.0f, 2.5f, 0.0f, 0.0f}));
    expect_live(base + 2);

    host.resize(0);
    ASSERT_EQ(host.device_send(&header), 1);  // empty: an empty header
    view = read_device(header);
    EXPECT_EQ(view.length, 0);
    EXPECT_EQ(view.data, nullptr);
    expect_live(base + 1);

    cuarray<float>::device_free(&header);
    EXPECT_EQ(header, nullptr);
    cuarray<float>::device_free(&header);  // a null variable: nothing happens
    cuarray<float>::device_free(nullptr);
    EXPECT_EQ(header, nullptr);
    expect_live(base);
}

// ---- failures: the table's codes, nothing held, nothing printed -------------

struct SendFault {
    const char* name;
    bool empty_host;
    int prior;         // length of the device copy the variable already holds; 0: none
    bool in_place;     // device_send instead of an overwrite
    void (*arm)();     // counted from the call under test
    int code;
    bool keeps_copy;   // the device copy survives the failure, at the same address
};

TEST(CuarrayTransfer, EachFailureReturnsItsCodeAndHoldsNothing)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const SendFault faults[] = {
        {"header allocation", false, 0, false, [] { hostrt::fail_malloc(1); }, -1, false},
        {"element block allocation", false, 0, false, [] { hostrt::fail_malloc(2); }, -2, false},
        {"header copy", false, 0, false, [] { hostrt::fail_memcpy(1); }, -3, false},
        {"element copy", false, 0, false, [] { hostrt::fail_memcpy(2); }, -3, false},
        {"empty: header allocation", true, 0, false, [] { hostrt::fail_malloc(1); }, -4, false},
        {"empty: header copy", true, 0, false, [] { hostrt::fail_memcpy(1); }, -4, false},
        // With a previous copy, its header is read (copy 1) and released first.
        {"element copy after releasing a copy", false, 4, false, [] { hostrt::fail_memcpy(3); }, -3, false},
        {"block allocation after releasing a copy", false, 4, false, [] { hostrt::fail_malloc(2); }, -2, false},
        // An unreadable old header: its block cannot be found, so nothing is
        // released and the old copy stays where it was.
        {"overwrite: old header unreadable", false, 4, false, [] { hostrt::fail_memcpy(1); }, -5, true},
        {"empty overwrite: old header unreadable", true, 4, false, [] { hostrt::fail_memcpy(1); }, -5, true},
        // device_send in place: header read (copy 1), then the elements (copy 2).
        {"in-place element copy", false, 4, true, [] { hostrt::fail_memcpy(2); }, -1, true},
        {"send: old header unreadable", false, 4, true, [] { hostrt::fail_memcpy(1); }, -5, true},
        // A new length: the header is read (copy 1), then read again to release it (copy 2).
        {"send of a new length: old header unreadable", false, 2, true, [] { hostrt::fail_memcpy(2); }, -5, true},
    };
    for (const SendFault& f : faults) {
        SCOPED_TRACE(f.name);
        LeakCheck leaks;
        const std::size_t base = hostrt::live_allocations();
        const cuarray<float> host = f.empty_host ? cuarray<float>() : make_cuarray<float>({1, 2, 3, 4});
        cuarray<float>* header = nullptr;
        if (f.prior > 0) {
            const cuarray<float> old = make_cuarray(std::vector<float>(static_cast<std::size_t>(f.prior), 9.0f));
            ASSERT_EQ(old._device_send_overwrite(&header), 1);
        }
        cuarray<float>* const before = header;
        f.arm();
        int code = 0;
        const std::string out = capture_stdout([&] {
            code = f.in_place ? host.device_send(&header) : host._device_send_overwrite(&header);
        });
        hostrt::clear_faults();
        EXPECT_EQ(code, f.code);
        EXPECT_EQ(out, "");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
        if (f.keeps_copy) {
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header, before);
            EXPECT_EQ(read_device(header).length, f.prior);
            EXPECT_EQ(hostrt::live_allocations(), base + 2);
        } else {
            EXPECT_EQ(header, nullptr);
            EXPECT_EQ(hostrt::live_allocations(), base);
        }
        cuarray<float>::device_free(&header);
    }
}

// A header that cannot be read names a block that cannot be found: the copy
// is kept, so that a later device_free still releases all of it.
TEST(CuarrayTransfer, FreeOfAnUnreadableHeaderKeepsTheCopy)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const std::size_t base = hostrt::live_allocations();
    const cuarray<int> host = make_cuarray<int>({1, 2, 3});
    cuarray<int>* header = nullptr;
    ASSERT_EQ(host._device_send_overwrite(&header), 1);
    cuarray<int>* const before = header;
    hostrt::fail_memcpy(1);
    int code = 0;
    EXPECT_EQ(capture_stdout([&] { code = cuarray<int>::device_free(&header); }), "");
    hostrt::clear_faults();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(header, before);
    EXPECT_EQ(hostrt::live_allocations(), base + 2);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
    EXPECT_EQ(read_device(header).elements, (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(cuarray<int>::device_free(&header), 1);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(hostrt::live_allocations(), base);
    EXPECT_EQ(cuarray<int>::device_free(&header), 1);  // nothing left to release
    EXPECT_EQ(cuarray<int>::device_free(nullptr), 1);
}

TEST(CuarrayTransfer, NullVariableAddressIsRefused)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const cuarray<int> host = make_cuarray<int>({1});
    EXPECT_EQ(host._device_send_overwrite(nullptr), -1);
    EXPECT_EQ(host.device_send(nullptr), -1);
}

// ---- self-test ---------------------------------------------------------------

TEST(CuarraySelfTest, PrintsItsThreeLines)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::string out = capture_stdout([] { zozerar::test_cuarray(); });
    EXPECT_EQ(out, "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

struct SumCase {
    const char* name;
    std::vector<float> values;
    void (*arm)();
    std::vector<std::string> lines;
    float result;
};

TEST(CuarraySelfTest, SumReportsEachFailureAndReleasesEverything)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<float> three{1.0f, 2.0f, 4.5f};
    const SumCase cases[] = {
        {"no fault", three, [] {}, {"error: res=1"}, 7.5f},
        {"empty array", {}, [] {}, {"error: res=1"}, 0.0f},
        {"result allocation", three, [] { hostrt::fail_malloc(1); },
         {"error: res=1", "test_cuarray_sum Error: out of memory"}, 0.0f},
        {"send", three, [] { hostrt::fail_malloc(2); }, {"error: res=-1"}, 0.0f},
        {"launch refused", three, [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); },
         {"error: res=1", "test_cuarray_sum Error: too many resources requested for launch"}, 0.0f},
        {"copy back", three, [] { hostrt::fail_memcpy(3); },
         {"error: res=1", "test_cuarray_sum Error: invalid argument"}, 0.0f},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheck leaks;
        cuarray<float> q = make_cuarray(c.values);
        c.arm();
        float sum = -1.0f;
        const std::string out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        hostrt::clear_faults();
        EXPECT_EQ(lines_of(out), c.lines);
        EXPECT_EQ(sum, c.result);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
    }
    float sum = -1.0f;
    EXPECT_EQ(capture_stdout([&] { sum = zozerar::test_cuarray_sum(nullptr); }), "test_cuarray_sum Error: q=NULL\n");
    EXPECT_EQ(sum, 0.0f);
}

// A fault inside the kernel poisons the device until a reset, as on a GPU:
// the sum reports it once and returns 0, and works again after the reset.
TEST(CuarraySelfTest, SumAfterAKernelFaultReportsOnceAndWorksAfterAReset)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    cuarray<float> q = make_cuarray<float>({1.0f, 2.0f, 4.5f});
    for (const cudaError_t code : {cudaErrorLaunchFailure, cudaErrorIllegalAddress, cudaErrorAssert}) {
        SCOPED_TRACE(code);
        hostrt::fail_launch(1, code);
        float sum = -1.0f;
        std::string out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        EXPECT_EQ(lines_of(out),
                  (std::vector<std::string>{"error: res=1", std::string("test_cuarray_sum Error: ") +
                                                                cudaGetErrorString(code)}));
        EXPECT_EQ(sum, 0.0f);
        EXPECT_EQ(cudaGetLastError(), code) << "the fault stays until a reset";
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        EXPECT_EQ(out, "error: res=1\n");
        EXPECT_EQ(sum, 7.5f);
    }
}

// ---- without a GPU (CUDA backend on a machine with no driver) --------------

TEST(CuarrayWithoutGpu, TransfersFailCleanlyAndTheSelfTestSaysWhy)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    const cuarray<float> host = make_cuarray<float>({1, 2});
    const cuarray<float> empty;
    cuarray<float>* header = nullptr;
    EXPECT_EQ(host._device_send_overwrite(&header), -1);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(host.device_send(&header), -1);
    EXPECT_EQ(empty._device_send_overwrite(&header), -4);
    EXPECT_EQ(header, nullptr);
    cuarray<float>::device_free(&header);

    const std::vector<std::string> lines = lines_of(capture_stdout([] { zozerar::test_cuarray(); }));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "q1.length=100");
    EXPECT_EQ(lines[1], "error: res=-1");
    EXPECT_EQ(lines[2].rfind("test_cuarray_sum Error: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "sum of array: 0");
}

}  // namespace
