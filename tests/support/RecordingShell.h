// A /bin/sh for a test's system root that runs nothing: each start writes one
// JSON record, "<pid>.json" in a records folder, of its arguments ("argv"), its
// session id ("sid"), where its standard streams go ("std"), its open
// descriptors ("fds") and the file it was handed as it stood then ("regular",
// "mode", "script"; "error" when it could not be read).
#pragma once

#include <jansson.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace ovextest {

// The shell's text; the folder's path holds no quote or backslash.
inline std::string RecordingShell(const std::string& records) {
  return "#!/usr/bin/python3\n"
         "import json, os, stat, sys\n"
         "record = {'argv': sys.argv[1:], 'sid': os.getsid(0), 'pid': os.getpid()}\n"
         "try:\n"
         "    st = os.lstat(sys.argv[1])\n"
         "    record['regular'] = stat.S_ISREG(st.st_mode)\n"
         "    record['mode'] = st.st_mode & 0o7777\n"
         "    record['script'] = open(sys.argv[1], encoding='utf-8', errors='replace').read()\n"
         "except (IndexError, OSError) as e:\n"
         "    record['error'] = str(e)\n"
         "record['std'] = [os.readlink('/proc/self/fd/%d' % fd) for fd in (0, 1, 2)]\n"
         "record['fds'] = sorted(int(fd) for fd in os.listdir('/proc/self/fd'))\n"
         "out = os.path.join('" + records + "', str(os.getpid()))\n"
         "with open(out + '.tmp', 'w') as f:\n"
         "    json.dump(record, f)\n"
         "os.rename(out + '.tmp', out + '.json')\n";
}

// The paths of the records written so far.
inline std::vector<std::string> ShellRecords(const std::string& records) {
  std::vector<std::string> found;
  for (const std::string& name : Listing(records))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) found.push_back(records + "/" + name);
  return found;
}

// The first record, waited for up to ten seconds (the shell runs detached); NULL when none came.
inline json_t* WaitForShellRecord(const std::string& records) {
  std::vector<std::string> found;
  for (int i = 0; i < 1000 && (found = ShellRecords(records)).empty(); i++) usleep(10000);
  return found.empty() ? nullptr : json_load_file(found[0].c_str(), 0, nullptr);
}

}  // namespace ovextest
