// Keeps the library target valid while the directory has no other unit.
