// The state of a listing that was cut short (a check for a human, a stop, a
// network fault, a crash), kept in the data folder so that the listing can
// go on from the page it had reached. Two files: "list-resume.records", the
// records so far, one JSON object per line, only ever appended to; and
// "list-resume.json", the address, the page to fetch next, the shop's name and
// description and how many records count, replaced atomically after every
// listing page once the records it counts are on disk. A crash between the
// two leaves records past the count, which are not read. Both go when the
// listing ends on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "MyCode/Result.h"
#include "model/ItemList.h"

namespace bv {

inline constexpr std::u16string_view kListResumeFileName = u"list-resume.json";
inline constexpr std::u16string_view kListRecordsFileName = u"list-resume.records";
// Files larger than these are no state this program wrote.
inline constexpr std::size_t kMaxListResumeBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxListRecordsBytes = std::size_t{1} << 30;

struct ListResumeState {
  std::u16string address;  // the listing's address, as the user gave it
  int nextPage = 1;        // the listing page to fetch next
  std::u16string shopName;
  std::u16string shopDescription;
  std::vector<ST_PERLISTRECORD> records;
};

// Keeps the state of one listing while it runs.
class ListingJournal {
 public:
  // A new listing of `address` (what was kept before is dropped), or one
  // going on with `kept` records already on disk.
  ListingJournal(std::u16string dataDir, std::u16string address, std::size_t kept = 0);

  // Appends the records of `items` not written yet and then records that
  // page `nextPage` comes next.
  WriteResult Keep(int nextPage, const std::u16string& shopName,
                   const std::u16string& shopDescription, const ItemList& items);

 private:
  std::u16string dataDir_;
  std::u16string address_;
  std::size_t written_;
  bool fresh_;
};

// Writes a whole state (the records file anew): what a listing that goes on
// starts from, so that records past the count are gone.
WriteResult SaveListResume(const std::u16string& dataDir, const ListResumeState& state);
// The state kept in `dataDir`; fails, saying why, when there is none or it
// cannot be read (ENOENT when there is none).
Result<ListResumeState> LoadListResume(const std::u16string& dataDir);
// Removes the state: the listing ended on its own.
void ForgetListResume(const std::u16string& dataDir);

}  // namespace bv
