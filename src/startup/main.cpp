/*
 * Builds both platform objects before the program that is constructed over them.
 */
#include "platform/posix_platform.h"
#include "platform/posix_sound_platform.h"
#include "startup/program.h"

int main() {
    molpe::posix_platform os;
    molpe::posix_sound_platform sound_os;
    molpe::program molpe(os, sound_os);
    molpe::start_program(molpe);
}
