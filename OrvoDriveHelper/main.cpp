// OrvoDriveHelper: the drive-watching agent. Takes no arguments and runs until killed.
#include "Catalog/CatalogDatabase.h"
#include "OrvoDriveHelper/DriveHelperAgent.h"
#include "Platform/MainLoop.h"

int main()
{
    MainLoop loop;
    DriveHelperAgent agent(loop, CatalogDatabase::shared());
    agent.start();
    loop.run();
    return 0;
}
