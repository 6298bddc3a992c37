// The fault sweep's operations of cuarray: sends, release, sum and self-test.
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

// A send of `values` into *dptr, which holds a copy of `before` or nothing.
// On success: 1 and a copy of `values`. On failure: a code other than 1 and
// *dptr null, still the copy it was, or a complete copy of `values`.
Operation send_case(std::string name, SendFn send, std::vector<float> values, std::optional<std::vector<float>> before,
                    std::vector<Unreachable> unreachable)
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

}  // namespace fault_sweep
