// clang-format off
// Compiled after the rewriting by the line-number check: the error on line 21
// must be reported there, after launches and a declaration that span lines.
__global__ void fill_kf(int* out, int n)
{
    extern __shared__
        int scratch[];
    scratch[threadIdx.x] = n;
    out[threadIdx.x] = scratch[threadIdx.x];
}

#define LAUNCH_FILL(out, n) \
    fill_kf<<<1,            \
              (n),          \
              (n) * sizeof(int)>>>(out, n)

void run(int* out)
{
    fill_kf<<<1,
              32>>>(out, 32);
    LAUNCH_FILL(out, 8); int x = undeclared_name;
}
