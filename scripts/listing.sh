# The listing that the test scripts take before and after a run to show what
# the run changed. Sourced by scripts/test.sh and scripts/test-as-user.sh.

# list_entries FIND-ARGUMENTS...: runs find with the given start points and
# the tests that choose entries, and prints each chosen entry on a line of its
# own: its type and mode, its owner, its size and modification time when it
# is not a directory (a directory's time changes with every scratch entry
# made and removed in it), and its path. Entries that go while find runs are
# no finding. The lines come unsorted.
list_entries() {
  find "$@" \( \( -type d -printf '%M %u %p\n' \) -o -printf '%M %u %s %T@ %p\n' \) 2>/dev/null || true
}
