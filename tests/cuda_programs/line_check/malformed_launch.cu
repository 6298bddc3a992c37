// clang-format off
__global__ void k(int* out) { *out = 1; }

void run(int* out)
{
    k<<<1, 1>>(out);
}
