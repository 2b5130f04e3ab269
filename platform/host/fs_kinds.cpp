// The ways of the file-system kinds the host knows by name.
#include "platform/host/fs_kinds.h"

namespace hostfs {
namespace {

struct KnownKind {
  unsigned long type;
  KindWays ways;
};

constexpr KnownKind kKnownKinds[] = {
    {0xEF53, {true, true, true, true}},      // ext2, ext3, ext4
    {0x58465342, {true, true, true, true}},  // xfs
    {0x9123683E, {true, true, true, true}},  // btrfs
    {0x01021994, {true, true, true, true}},  // tmpfs
    {0xF2F52010, {true, true, true, true}},  // f2fs
    {0x794C7630, {true, true, true, true}},  // overlayfs
    {0x2FC12FC1, {true, true, true, true}},  // zfs
    {0xCA451A4E, {true, true, true, true}},  // bcachefs
    {0x3153464A, {true, true, false, true}},  // jfs
    {0x52654973, {true, true, false, true}},  // reiserfs
    {0x6969, {true, true, false, false}},      // nfs: the server's file system decides case
    {0xFF534D42, {true, false, false, false}},  // cifs
    {0xFE534D42, {true, false, false, false}},  // smb2
    {0x4D44, {true, false, false, false}},      // vfat, msdos
    {0x2011BAB0, {true, false, false, false}},  // exfat
    {0x7366746E, {true, false, false, false}},  // ntfs3
};

}  // namespace

KindWays WaysOfKind(unsigned long type) {
  for (const KnownKind& kind : kKnownKinds)
    if (kind.type == type) return kind.ways;
  return {false, false, false, false};
}

}  // namespace hostfs
