#include "MyCode/EncipheredTexts.h"

#include <array>
#include <cstddef>

#include "MyCode/Cipher.h"

namespace bv {

namespace {

// Stored texts, enciphered with kMessageKey. New ones come from
// `brisvane_encipher "text"`; `brisvane_encipher -d HEX` shows a stored one.

// List acquisition: "get list" pressed before start-up has finished.
constexpr std::u16string_view kListNotReadyText =
    u"F889E7D884A9E5F7FACCF9818C5ECD8DFE3CCC9497B685ADF1959A92F1CAE1A9FDA39E14CC91B6";

// List acquisition: the address box is empty.
constexpr std::u16string_view kListEmptyAddressText =
    u"8CAEF8E2EBCA842DCCEA8F8F96E5BA82FE89AAEB88F8F34ECE59CE4ECE4BCE4ACE3BCEE4F0E4F48D"
    u"B7";

// List acquisition: the address has neither http:// nor https://.
constexpr std::u16string_view kListBadAddressText =
    u"86BDE19DF1CEE18A9F9488C5E5BA82FEEE940D2C37753E6361646A80DB285A375864432F173912FC"
    u"E38E9DB1FBDFD8FDB183A485F8EAE9";

// List acquisition: not a Taobao, Tmall or 1688 listing.
constexpr std::u16string_view kListUnsupportedAddressText =
    u"9EA78FDC3FCDE8E79A8E8385E9F9F9F9C38984E19043CDA7EFFB82A7899392FA0375142C8515CEFE"
    u"DA93E1F8E59BB0FEC283C54ACE968AE4EEE8";

// List acquisition: the shop listing crawl found no item.
constexpr std::u16string_view kListNothingFoundText =
    u"88FEE4FAEAC28490F4F64FCCE09EF8FBA19FECEAAF43CEEDFCB083B39C8C92FA8784EEA88AE6ECCF"
    u"F897E8E0";

// Download driver: no album row is selected.
constexpr std::u16string_view kDownloadNothingSelectedText =
    u"F0FCF491ECC0E08CE8C980CE9DBFE9B9FBABE28C97DB8F894ECEA69CEBF8A9E493FEBE30CED7ECCE"
    u"878799938BA7";

// Download driver: the save folder box holds no usable folder.
constexpr std::u16string_view kDownloadBadSaveFolderText =
    u"8CAEE68BEBE1E39684CE9CFE2FCEF94ACED18DE399A28DC54ECDA74ECD9BEB98";

// Offer-list crawler: the supplier's shop name is not on the page.
constexpr std::u16string_view kOfferShopNameMissingText =
    u"9E9785918AAD8884EF9E86E29A9A4ACE15CEFA8CEEBFF0C7ED59CC89A085F39CCFF043CE97E68CF9"
    u"8A16CE32CEBB9FF4E0C388E3E7D582F9FDF0";

// Main window: the notice label under the address box.
constexpr std::u16string_view kNoticeLabelText =
    u"87A4FD949CAAE49EF0C1FAC4E992F1E78DE69CF08EF998EEEDE74ACED89208CE93F397E5F8B4F7F6"
    u"80A2E843CD89A8EEB388EB85AEEEB24FCCB84ACEF682C4E9998AFEE5E3E2B0E28C";

// Main window: the home-page link.
constexpr std::u16string_view kHomePageUrlText =
    u"2331435A4C2A1E025E4A265D593F2470122555252E71223C61";

// Help menu: the user guide.
constexpr std::u16string_view kHelpUrlText =
    u"2331435A4C2A1E025E4A265D593F2470122555252E71223C61232F5759";

// Help menu: more tools.
constexpr std::u16string_view kToolsUrlText =
    u"2331435A4C2A1E025E4A265D593F2470122555252E71223C613F2554457B";

// Help menu: consultation.
constexpr std::u16string_view kContactUrlText =
    u"2331435A4C2A1E025E4A265D593F2470122555252E71223C612825555D695137";

// Help menu: problem reports.
constexpr std::u16string_view kFeedbackUrlText =
    u"2331435A4C2A1E025E4A265D593F2470122555252E71223C612D2F5E4D6A532047";

// Main window: the caption of the home-page link.
constexpr std::u16string_view kHomeLinkTextText = u"83A88BD4E9E7E39E1C99EB0EEEF485A03CCD92EE83";

// Start-up: the main window's caption.
constexpr std::u16string_view kWindowCaptionText =
    u"09375E5949715F481C38CCF3E8839BB0D4838FEF909BC7B9";

// Start-up: the line on the splash screen.
constexpr std::u16string_view kSplashTextText = u"9EB8E3F0F9E487829F9488C5E68AF0E79DED8CE9";

// About box: its second line.
constexpr std::u16string_view kAboutTextText =
    u"09375E5949715F481C38CCF3E8839BB0D4838FEF909BC7B9FAE29889E8F3DDC983C1AEFDA49BA2D4"
    u"8A85859DC983D49E89E9";

// Request engine: the debug-trace line at the start of each attempt.
constexpr std::u16string_view kRequestTraceText = u"F4EFFD96EDAB85E3F1C08DC9E8B58DE6";

struct Row {
  MessageId id;
  std::u16string_view text;
};

constexpr std::array<Row, static_cast<std::size_t>(MessageId::kCount)> kTable{{
    {MessageId::kListNotReady, kListNotReadyText},
    {MessageId::kListEmptyAddress, kListEmptyAddressText},
    {MessageId::kListBadAddress, kListBadAddressText},
    {MessageId::kListUnsupportedAddress, kListUnsupportedAddressText},
    {MessageId::kListNothingFound, kListNothingFoundText},
    {MessageId::kDownloadNothingSelected, kDownloadNothingSelectedText},
    {MessageId::kDownloadBadSaveFolder, kDownloadBadSaveFolderText},
    {MessageId::kOfferShopNameMissing, kOfferShopNameMissingText},
    {MessageId::kNoticeLabel, kNoticeLabelText},
    {MessageId::kHomePageUrl, kHomePageUrlText},
    {MessageId::kHelpUrl, kHelpUrlText},
    {MessageId::kToolsUrl, kToolsUrlText},
    {MessageId::kContactUrl, kContactUrlText},
    {MessageId::kFeedbackUrl, kFeedbackUrlText},
    {MessageId::kHomeLinkText, kHomeLinkTextText},
    {MessageId::kWindowCaption, kWindowCaptionText},
    {MessageId::kSplashText, kSplashTextText},
    {MessageId::kAboutText, kAboutTextText},
    {MessageId::kRequestTrace, kRequestTraceText},
}};

constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(InIdOrder(), "one row per MessageId, in MessageId order");

}  // namespace

std::u16string_view EncipheredText(MessageId id) {
  const auto index = static_cast<std::size_t>(id);
  return index < kTable.size() ? kTable[index].text : std::u16string_view{};
}

std::u16string Message(MessageId id) {
  return DecipherText(EncipheredText(id), 0, kMessageKey);
}

}  // namespace bv
