// Asks the root probe and answers on its exit status: 0 admin, 1 not admin.
#include "Utility/System.h"

int main() {
  return ombrix::system::user_is_admin() ? 0 : 1;
}
