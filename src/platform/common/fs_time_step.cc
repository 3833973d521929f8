#include "platform/common/fs_time_step.h"

#include <cstring>

uint64_t kernel_time_step(uint64_t magic) {
  switch (magic) {
    case kFuseMagic:
      return 0;
    case 0x4d44:  // msdos and vfat
      return kStepFat;
    case 0x2011BAB0:  // exfat
      return kStepExfat;
    case 0x5346544e:  // ntfs
    case 0x7366746e:  // ntfs3
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2 and smb3
    case 0x517B:      // smbfs
      return kStepNtfs;
    case 0x73717368:  // squashfs
    case 0x9660:      // iso9660
      return kStepSecond;
    case 0x15013346:  // udf
      return kStepUdf;
    default:
      return kStepExact;
  }
}

uint64_t fuse_time_step(const std::string& type) {
  // "fuse.NAME" and "fuseblk.NAME" name the daemon; a bare name is taken
  // as it is.
  std::string name = type;
  for (const char* prefix : {"fuseblk.", "fuse."}) {
    if (name.rfind(prefix, 0) == 0) {
      name.erase(0, strlen(prefix));
      break;
    }
  }
  for (const char* fat : {"vfat", "msdos", "fat", "fusefat"}) {
    if (name == fat) return kStepFat;
  }
  // The FUSE exFAT daemon keeps whole seconds only.
  for (const char* exfat : {"exfat", "exfat-fuse"}) {
    if (name == exfat) return kStepExfatFuse;
  }
  for (const char* ntfs : {"ntfs", "ntfs3", "ntfs-3g", "lowntfs-3g"}) {
    if (name == ntfs) return kStepNtfs;
  }
  // Read-only images of whole seconds: squashfs and ISO 9660.
  for (const char* image :
       {"squashfuse", "squashfuse_ll", "squashfs", "fuseiso", "iso9660"}) {
    if (name == image) return kStepSecond;
  }
  if (name == "udf") return kStepUdf;
  return 0;
}

uint64_t boot_sector_time_step(const unsigned char* sector, size_t length) {
  const auto holds = [&](size_t offset, const char* text) {
    const size_t size = strlen(text);
    return length >= offset + size && memcmp(sector + offset, text, size) == 0;
  };
  // The OEM name after the jump instruction.
  if (holds(3, "NTFS    ")) return kStepNtfs;
  if (holds(3, "EXFAT   ")) return kStepExfatFuse;
  // FAT: the boot signature and the type label of FAT12/16 or FAT32.
  if (length < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return 0;
  if (holds(54, "FAT") || holds(82, "FAT32   ")) return kStepFat;
  return 0;
}

uint64_t volume_time_step(const char* fileSystemName) {
  if (fileSystemName == nullptr) return kStepExact;
  std::string name;
  for (const char* c = fileSystemName; *c != '\0'; ++c) {
    name += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
  }
  if (name == "FAT" || name == "FAT12" || name == "FAT16" || name == "FAT32" ||
      name == "EXFAT") {
    return kStepExfat;  // 10 ms, the creation time's step
  }
  if (name == "NTFS") return kStepNtfs;
  if (name == "CDFS") return kStepSecond;
  if (name == "UDF") return kStepUdf;
  return kStepExact;
}
