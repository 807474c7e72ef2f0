/*
 * Passes the arguments to quorvin::run and returns its result as the exit status.
 */
#include "Entry.h"

int main(int argc, char** argv) {
  return quorvin::run(argc, argv);
}
