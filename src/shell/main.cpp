/*
 * Starts the desktop shell and returns its result as the exit status.
 */
#include "shell/desktop.hpp"

int main() { return pellorin::shell::run(); }
