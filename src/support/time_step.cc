#include "support/time_step.h"

#include <cstring>
#include <sstream>
#include <vector>

uint64_t compared_time_step(uint64_t step1, uint64_t step2,
                            uint32_t tickNanoseconds) {
  const uint64_t coarser = step1 > step2 ? step1 : step2;
  const uint64_t tick = tickNanoseconds == 0 ? 1 : tickNanoseconds;
  const uint64_t ticks = coarser / tick;
  return ticks == 0 ? 1 : ticks;
}

bool times_within_step(int64_t ticks1, int64_t ticks2, uint64_t stepTicks) {
  // In unsigned arithmetic the distance is exact even across the whole range.
  const uint64_t a = static_cast<uint64_t>(ticks1);
  const uint64_t b = static_cast<uint64_t>(ticks2);
  const uint64_t distance = ticks1 >= ticks2 ? a - b : b - a;
  return distance < (stepTicks == 0 ? 1 : stepTicks);
}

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
  return kStepExact;
}

namespace {

// Undoes mountinfo's octal escapes of space, tab, newline and backslash.
std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      text +=
          static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

}  // namespace

bool parse_mountinfo_line(const std::string& line, MountInfoLine* parsed) {
  // id parent major:minor root mountpoint options [optional...] - type
  // source superoptions
  std::istringstream stream(line);
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(field);
  if (fields.size() < 3) return false;
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return false;
  // "major:minor", both decimal.
  unsigned numbers[2] = {0, 0};
  int part = 0;
  size_t digits = 0;
  for (const char c : fields[2]) {
    if (c == ':' && part == 0 && digits != 0) {
      part = 1;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 9) {
      numbers[part] = numbers[part] * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (part != 1 || digits == 0) return false;
  parsed->major = numbers[0];
  parsed->minor = numbers[1];
  parsed->type = fields[dash + 1];
  parsed->source = unescaped(fields[dash + 2]);
  return true;
}
