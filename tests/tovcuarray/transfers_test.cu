// cuarray: the device header the transfers build, and every failure code
// without a leak.
#include "cuarray_support.hpp"
#include "tovcuarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace cuarray_test;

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
    int prior;      // length of the device copy the variable already holds; 0: none
    bool in_place;  // device_send instead of an overwrite
    void (*arm)();  // counted from the call under test
    int code;
    bool keeps_copy;  // the device copy survives the failure, at the same address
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
        const std::string out = capture_stdout(
            [&] { code = f.in_place ? host.device_send(&header) : host._device_send_overwrite(&header); });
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

}  // namespace
