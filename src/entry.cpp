/*
 * Runs the program, then ends the process with its exit code.
 */
#include "main.h"

int main(int argc, char** argv)
{
    quenmira_main::exit_sequence(quenmira_main::main(argc, argv));
}
