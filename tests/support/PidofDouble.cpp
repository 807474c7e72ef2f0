/*
 * Writes a shell script that stands in for pidof and reads back the names it was asked for. The
 * list is quoted into the script when it is added, so changing the vector later has no effect.
 */
#include "support/PidofDouble.h"

#include "Utility/FileSystem.h"

namespace quorvin::test {

void add_pidof_double(CommandDoubles& doubles, const std::vector<std::string>& running) {
  std::string names;
  for (const std::string& name : running)
    names += " " + ombrix::file_system::shell_quote(name);
  CommandDoubles::Reply reply;
  reply.record_input = false;
  // With a second name in the list, pid reaches 4202 and the script prints "4202 5202".
  reply.body = "[ \"$1\" = -- ] && shift\n"
               "pid=4200\n"
               "for name in" +
               names +
               "; do\n"
               "  pid=$((pid + 1))\n"
               "  [ \"$1\" = \"$name\" ] && { echo \"$pid $((pid + 1000))\"; exit 0; }\n"
               "done\n"
               "exit 1\n";
  doubles.add("pidof", reply);
}

std::vector<std::string> pidof_names(const CommandDoubles& doubles) {
  std::vector<std::string> names;
  for (const RecordedCall& call : doubles.calls("pidof"))
    names.push_back(call.argv.empty() ? "" : call.argv.back());
  return names;
}

} // namespace quorvin::test
