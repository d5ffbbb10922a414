// Entry point of the unit test binaries.
//
// A death test in the "threadsafe" style starts a fresh copy of this binary
// by running argv[0] with the arguments gtest was given. Under a user-mode
// emulator argv[0] is a program of the emulated machine, which the host
// cannot start by itself. ctest then passes the emulator command in
// QEL_TEST_EMULATOR (words separated by spaces, the first an absolute path):
// it goes in front of argv, so the child starts through the emulator the same
// way ctest started this process. The emulator consumes its own words and the
// test binary sees its usual arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> emulator;
    if (const char* command = std::getenv("QEL_TEST_EMULATOR")) {
        std::istringstream words(command);
        for (std::string word; words >> word;) {
            emulator.push_back(word);
        }
    }
    std::vector<char*> args;
    for (std::string& word : emulator) {
        args.push_back(word.data());
    }
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
