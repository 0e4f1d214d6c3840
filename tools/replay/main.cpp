// kelvor-replay: replays a recording of sensor samples through the library.
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kvr_replay::runTool(args, stdout, stderr);
}
