#include "RedpipeMain.h"

int main(int argc, char** argv)
{
    return redpipecore::RedpipeMain(argc, argv);
}
