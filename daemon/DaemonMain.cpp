// Entry of the privileged helper daemon.
#include "Utility/Logging.h"

int main() { return 0; }
