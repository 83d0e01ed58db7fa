// A figure beside the floor for start-up and memory: a C++ program that says it is ready through
// iostreams and then only waits for a line of input.
#include <iostream>
#include <string>

int main() {
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
