// Works out which web service an address belongs to, for the service box and
// (for QQ addresses) the album-type box.
#pragma once

#include <array>
#include <string_view>

namespace bv {

struct RecognitionEntry {
  std::u16string_view fragment;
  int kind;
};

// Ordered: the first fragment found at a position greater than 0 decides.
extern const std::array<RecognitionEntry, 24> kRecognitionTable;

// Entries of the service box, one per kind 0..20.
extern const std::array<std::u16string_view, 21> kServiceNames;

enum AlbumType : int { kAlbumQzone = 0, kAlbumQqGroup = 1, kAlbumTencentWeibo = 2 };
extern const std::array<std::u16string_view, 3> kAlbumTypeTexts;

// Host names that pick an album type in a QQ address.
extern const std::u16string_view kTencentWeiboHost;
extern const std::u16string_view kQqGroupHost;

struct Recognition {
  bool changes = false;  // false: the address has no scheme and nothing changes
  int kind = 0;          // the service kind to select
  int albumType = -1;    // for kind 0: the album type to select, -1 to keep the default
};

// Recognition of `address` when the service box currently shows `currentKind`.
Recognition RecognizeAddress(std::u16string_view address, int currentKind);

}  // namespace bv
