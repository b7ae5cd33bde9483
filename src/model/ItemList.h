// The listing records (one per album, shop item or offer) and what a listing
// found about its shop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bv {

// What changed about a record since the last complete listing of the same
// address: nothing (or a first listing), a new item, a new price, new list
// pictures, or an item listed then and missing now.
enum class ChangeMark : uint8_t { kNone, kNew, kPriceChanged, kPictureChanged, kGone };

// The mark as the remark column shows it ("新", "变价", "改图", "下架").
std::u16string_view ChangeMarkText(ChangeMark mark);

// One listing record: an album, shop item or offer.
struct ST_PERLISTRECORD {
  std::u16string name;     // display and item folder name; clean and unique in the list
  std::u16string title;    // the item's title as the listing shows it (before cleaning)
  std::u16string pageUrl;  // item page the download driver parses
  std::u16string thumbUrl;
  std::u16string extraText1;
  std::u16string extraText2;
  int32_t pictureCount = -1;  // -1: no count
  int32_t accessFlags = 0;
  int32_t rating = 0;
  int32_t salesNumber = 0;
  int32_t sequence = 0;     // position in the list when added
  int32_t thumbIndex = -1;  // index in the thumbnail image list, -1 when none
  std::u16string price;     // the price the listing shows; empty when it shows none
  ChangeMark change = ChangeMark::kNone;
  std::u16string oldPrice;  // kPriceChanged: the price of the last listing
};

// Row texts of a record: the picture count ("未知" when unknown) and the remark.
std::u16string PictureCountText(int32_t pictureCount);
std::u16string RemarkText(int32_t accessFlags);
// A record's remark: its change mark ("变价 99.00→89.00" with the prices),
// else the remark of its access flags.
std::u16string RemarkText(const ST_PERLISTRECORD& record);

// The listing records, owned in list order. Grid rows and thumbnails refer to
// a record by its index. The list worker appends while the window thread reads
// rows, so every access goes through the lock.
class ItemList {
 public:
  std::size_t Size() const;
  // Appends and returns the new size.
  std::size_t Append(ST_PERLISTRECORD record);
  // Appends under record.name, or "name (n)" with the first n from 1 whose
  // name is not in the list yet; sets sequence (the size before) and
  // thumbIndex (-1). Returns the new size. Takes constant time on average
  // however many records share a name.
  std::size_t AppendUniquelyNamed(ST_PERLISTRECORD record);
  // A copy of record i; i must be below Size().
  ST_PERLISTRECORD Get(std::size_t i) const;
  // A copy of record i, or nothing when the list has no record i (an index
  // kept from a list that has since been cleared).
  std::optional<ST_PERLISTRECORD> Find(std::size_t i) const;
  // Runs fn on record i under the lock (fn must not call back into the list);
  // false, and fn not run, when the list has no record i.
  template <typename Fn>
  bool Update(std::size_t i, Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (i >= records_.size()) return false;
    ST_PERLISTRECORD& record = *records_[i];
    std::u16string oldName = record.name;
    fn(record);
    if (record.name != oldName) {
      Forget(oldName);
      ++nameCounts_[record.name];
    }
    return true;
  }
  void Clear();

 private:
  void Forget(const std::u16string& name);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ST_PERLISTRECORD>> records_;
  // How many records carry each name: shops list thousands of items, many
  // with the same title, and uniqueness is checked for every one.
  std::unordered_map<std::u16string, std::size_t> nameCounts_;
  // For a name that was taken when a record asked for it: the n from which
  // the search for a free "name (n)" goes on. Every "name (k)" with k below
  // it is taken, so the search never walks the same counters twice.
  std::unordered_map<std::u16string, unsigned> nextCounter_;
};

// What a list acquisition found about the listing besides its records: the
// folder levels of the shop below the save folder, and a single offer's page
// that the download need not fetch again.
struct ListingInfo {
  std::u16string shopFolder;         // empty or ending with "/"
  std::u16string descriptionFolder;  // empty or ending with "/"
  std::u16string offerPage;
};

}  // namespace bv
