// Bulk operations of the file-system group: moving to the trash, shredding,
// copying and moving, gzip compression, tar archives of a directory, tar
// archives encrypted with gpg, MD5 checksums, path resolution, rsync, the
// hard-link probe and line, entry and byte counts.
//
// Most of them run the system's own tools, with every path single-quoted in
// the command text. A relative path is anchored to the caller's working
// directory first: the scripts run in the temporary working directory, and an
// anchored path can never be read as an option ("-x") or as a remote rsync
// address ("host:dir"). A gpg passphrase travels on the script's standard input,
// which gpg reads through --passphrase-fd 0; it is never part of a command
// line, a script file or a log line. A decryption counts only when gpg's
// status lines (on a descriptor of their own) show that it decrypted a
// symmetrically encrypted archive with that passphrase; tar sees nothing
// before. Every operation blocks until its commands have ended and keeps no
// state.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::file_system {

// "gvfs-trash '<path>'" when the path exists; always true.
bool file_move_to_trash(const std::string& file_path);
bool dir_move_to_trash(const std::string& dir_path);

// "shred -u '<path>'" (overwrite, then remove) when the path exists; always true.
bool file_shred(const std::string& file_path);

// Copies a file over `dest_file` (replacing it); false when the source is
// missing or the copy failed.
bool file_copy(const std::string& src_file, const std::string& dest_file);

// Moves a file over `dest_file` (replacing it); failures are logged.
void file_move(const std::string& src_file, const std::string& dest_file);

// Replaces `src_file` by `src_file` + ".gz"; true when that exists afterwards.
bool file_gzip(const std::string& src_file);

// Replaces "<name>.gz" by "<name>"; true when that exists afterwards. A name
// without ".gz" is refused (false) and left alone.
bool file_gunzip(const std::string& src_file);

// Archives the directory under its own name, relative to its parent; without
// `recursion` only the directory entry. True when tar ended with status 0.
bool dir_tar(const std::string& src_dir, const std::string& tar_file, bool recursion = true);

// Unpacks the archive into `dst_dir` (created when missing).
bool dir_untar(const std::string& tar_file, const std::string& dst_dir);

// Archives `src_file` (a file or a directory) and encrypts the archive
// symmetrically into `dst_file`. True when both tar and gpg succeeded.
bool file_tar_encrypt(const std::string& src_file, const std::string& dst_file, const std::string& password);

// The member files of the encrypted archive, one after another; "" on failure,
// also when the file was never encrypted with the passphrase.
std::string file_decrypt_untar_read(const std::string& src_file, const std::string& password);

// Decrypts the archive and unpacks it into the directory that holds
// `dst_file` (not into `dst_file`). True when gpg and tar succeeded; nothing
// is unpacked from a file that was never encrypted with the passphrase.
bool decrypt_and_untar(const std::string& src_file, const std::string& dst_file, const std::string& password);

// 32 lower-case hexadecimal characters; "" when the file cannot be read.
std::string hash_md5(const std::string& path);

// The absolute resolved path when realpath finds one that exists, else the
// path with a leading "~" expanded to the home directory.
std::string resolve_relative_path(const std::string& file_path);

// Raw wait status of "rsync -avh [--ignore-existing] [--delete] '<src>//' '<dst>'":
// the contents of the source directory are copied into the destination.
int rsync(const std::string& source_directory, const std::string& dest_directory, bool update_existing,
          bool delete_extra);

// True when a hard link could be made in the directory. `is_readonly` is set
// when not even a file could be written there. Leaves no probe file behind.
bool filesystem_supports_hardlinks(const std::string& path, bool& is_readonly);

// Lines of the file ("wc -l"); 0 when wc prints nothing.
int64_t file_line_count(const std::string& file_path);

// Entries of the tree, the path itself included; 0 for a missing path.
int64_t dir_count(const std::string& path);

// Apparent size of the tree in bytes ("du -s -b"); 0 when du prints nothing.
int64_t dir_size(const std::string& path);

// dir_size / 1024, truncated towards zero.
int64_t dir_size_kb(const std::string& path);

} // namespace ombrix::file_system
