// Banner executable: prints one line and exits; arguments are ignored.
#include <cstdio>

int main(int, char**)
{
    std::printf("REZIRAVE2: Cuda Library Tests.\n");
    return 0;
}
