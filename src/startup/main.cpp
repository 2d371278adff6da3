#include "platform/posix_platform.h"
#include "startup/program.h"

int main() {
    molpe::posix_platform os;
    molpe::program molpe(os);
    molpe::start_program(molpe);
}
