/*
 * Formats record columns and keeps the locked record list with per-name counts, so
 * AppendUniquelyNamed's duplicate check is a hash lookup. nameCounts_ and nextCounter_ change
 * together with records_ under mutex_. Update and Forget follow renames, Clear resets all three,
 * and SplitCounter lets Forget recognise generated "base (n)" names.
 */
#include "model/ItemList.h"

#include <limits>
#include <optional>
#include <utility>

#include "model/TextFormat.h"

namespace bv {

namespace {

// "base (n)" as the list numbers a name, into base and n (from 1, written
// without leading zeros); nothing for any other name.
std::optional<std::pair<std::u16string_view, unsigned>> SplitCounter(std::u16string_view name) {
  // For "Shoe (12)", open is 4 and digits is "12". Leading zeros are refused, as %u never writes
  // them, and more than ten digits cannot fit an unsigned.
  if (name.size() < 4 || name.back() != u')') return std::nullopt;
  const std::size_t open = name.rfind(u" (");
  if (open == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() || digits.size() > 10 || digits.front() == u'0') return std::nullopt;
  uint64_t n = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (n > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return std::pair{name.substr(0, open), static_cast<unsigned>(n)};
}

}  // namespace

std::u16string PictureCountText(int32_t pictureCount) {
  if (pictureCount == -1) return u"未知";
  return FormatText(u"%4u", static_cast<unsigned>(pictureCount));
}

std::u16string RemarkText(int32_t accessFlags) {
  if (accessFlags < 0) {
    // Negative flags show their low 31 bits as eight digits: -2147483643 is 0x80000005 and shows
    // as "00000005".
    return FormatText(u"%08u", static_cast<unsigned>(accessFlags) & 0x7FFFFFFFu);
  }
  // The first of the three bits tested wins: 3 shows 加密相册.
  if (accessFlags & 0x1) return u"加密相册";
  if (accessFlags & 0x2) return u"私密相册";
  if (accessFlags & 0x4) return u"好友可见";
  return {};
}

std::u16string_view ChangeMarkText(ChangeMark mark) {
  switch (mark) {
    case ChangeMark::kNew:
      return u"新";
    case ChangeMark::kPriceChanged:
      return u"变价";
    case ChangeMark::kPictureChanged:
      return u"改图";
    case ChangeMark::kGone:
      return u"下架";
    case ChangeMark::kNone:
      break;
  }
  return u"";
}

std::u16string RemarkText(const ST_PERLISTRECORD& record) {
  // A change mark replaces the access-flag remark rather than joining it.
  if (record.change == ChangeMark::kNone) return RemarkText(record.accessFlags);
  std::u16string text(ChangeMarkText(record.change));
  if (record.change == ChangeMark::kPriceChanged) {
    text += u' ' + record.oldPrice + u"→" + record.price;
  }
  return text;
}

std::size_t ItemList::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t ItemList::Append(ST_PERLISTRECORD record) {
  auto owned = std::make_unique<ST_PERLISTRECORD>(std::move(record));
  std::lock_guard lock(mutex_);
  // Append checks no uniqueness but counts the name, so later AppendUniquelyNamed calls avoid it.
  ++nameCounts_[owned->name];
  records_.push_back(std::move(owned));
  return records_.size();
}

std::size_t ItemList::AppendUniquelyNamed(ST_PERLISTRECORD record) {
  auto owned = std::make_unique<ST_PERLISTRECORD>(std::move(record));
  std::lock_guard lock(mutex_);
  if (nameCounts_.count(owned->name) != 0) {
    const std::u16string base = owned->name;
    // With "Shoe" and "Shoe (1)" taken and next at 1, the loop tries 1, then takes "Shoe (2)" and
    // leaves next at 3.
    unsigned& next = nextCounter_.try_emplace(base, 1u).first->second;
    do {
      owned->name = base + FormatText(u" (%u)", next++);
    } while (nameCounts_.count(owned->name) != 0);
  }
  // sequence is the record's own index, the size before the push.
  owned->sequence = static_cast<int32_t>(records_.size());
  owned->thumbIndex = -1;
  ++nameCounts_[owned->name];
  records_.push_back(std::move(owned));
  return records_.size();
}

void ItemList::Forget(const std::u16string& name) {
  // Runs under the mutex_ that Update holds; it takes no lock itself.
  auto it = nameCounts_.find(name);
  if (it == nameCounts_.end() || --it->second != 0) return;
  nameCounts_.erase(it);
  // A freed "base (n)" is the first free counter of its base again.
  const std::optional<std::pair<std::u16string_view, unsigned>> numbered = SplitCounter(name);
  if (!numbered) return;
  const auto next = nextCounter_.find(std::u16string(numbered->first));
  // This only lowers the counter: freeing "Shoe (2)" while next is 3 sets it to 2.
  if (next != nextCounter_.end() && numbered->second < next->second) {
    next->second = numbered->second;
  }
}

ST_PERLISTRECORD ItemList::Get(std::size_t i) const {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for i at or past the size.
  return *records_.at(i);
}

std::optional<ST_PERLISTRECORD> ItemList::Find(std::size_t i) const {
  std::lock_guard lock(mutex_);
  if (i >= records_.size()) return std::nullopt;
  return *records_[i];
}

void ItemList::Clear() {
  std::vector<std::unique_ptr<ST_PERLISTRECORD>> old;
  {
    std::lock_guard lock(mutex_);
    // The records are destroyed along with old, after the lock is released.
    old.swap(records_);
    nameCounts_.clear();
    nextCounter_.clear();
  }
}

}  // namespace bv
