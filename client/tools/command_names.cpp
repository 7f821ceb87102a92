// Prints every page command name of the command table, one per line, in table
// order: the page tests compare the commands the page calls against it.
#include <cstdio>

#include "app/commands.h"

int main() {
    for (const tamsel::CommandRow& row : tamsel::commandTable()) std::printf("%s\n", row.name.c_str());
    return 0;
}
