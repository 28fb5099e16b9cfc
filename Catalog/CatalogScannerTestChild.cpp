// A scan for the scanner's tests to kill: scans <root> as drive <drive id> into the
// catalog in <catalog folder>, and at the <n>th item prints "holding" and waits there,
// with the rows of the batch under way uncommitted, until it is killed.
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogScanner.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <catalog folder> <root> <drive id> <n>\n", argv[0]);
        return 2;
    }
    CatalogDatabase catalog(argv[1]);
    const long holdAt = std::stol(argv[4]);
    long looks = 0;
    CatalogScanner::scanVolume(catalog, argv[3], argv[2], {}, {}, [&] {
        if (++looks == holdAt) {
            std::puts("holding");
            std::fflush(stdout);
            for (;;) {
                pause();
            }
        }
        return false;
    });
    return 1;
}
