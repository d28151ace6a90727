#include <exception>
#include <string>

#include <OgreException.h>

#include "app/tervalen.h"

int main(int argc, char** argv)
{
    Tervalen application;
    int exitCode = 1;
    // Ogre and OIS report failures by exceptions; any that escapes set-up or
    // the loop ends the program with a message and exit code 1, after the
    // application has been taken down in its usual order. Only the plain
    // description of an Ogre exception is used: its source-file text may
    // belong to a plug-in that was unloaded while the exception travelled.
    try {
        if (application.setup(argc, argv))
            exitCode = application.run();
    } catch (const Ogre::Exception& error) {
        reportSetupFailure("Stopped by an Ogre error: " + error.getDescription());
        exitCode = 1;
    } catch (const std::exception& error) {
        reportSetupFailure(std::string("Stopped by an error: ") + error.what());
        exitCode = 1;
    }
    return exitCode;
}
