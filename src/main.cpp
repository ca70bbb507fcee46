#include "main.h"

#include <cstdio>
#include <cstdlib>

namespace quenmira_main {

int main(int, char**)
{
    return 0;
}

void exit_sequence(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

}  // namespace quenmira_main
