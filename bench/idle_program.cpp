// The baseline for memory and idle figures: a C++ program that says it is ready and then only
// waits for a line of input, with the standard library loaded as the real program has it.
#include <iostream>
#include <string>

int main() {
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
