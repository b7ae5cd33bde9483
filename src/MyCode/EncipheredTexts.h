// The program's message texts and web addresses that are stored enciphered
// (see Cipher.h). Each is deciphered with the message key just before use; the
// readable wording lives nowhere in the program.
#pragma once

#include <string>
#include <string_view>

namespace bv {

enum class MessageId {
  // List acquisition.
  kListNotReady,            // "get list" pressed before start-up has finished
  kListEmptyAddress,        // the address box is empty
  kListBadAddress,          // the address carries neither http:// nor https://
  kListUnsupportedAddress,  // not a Taobao/Tmall/1688 listing this program serves
  kListNothingFound,        // the shop listing crawl found no item

  // Download driver.
  kDownloadNothingSelected,  // no album row is selected
  kDownloadBadSaveFolder,    // the save folder box holds no usable folder

  // Offer-list crawler.
  kOfferShopNameMissing,  // the supplier's shop name is not on the page

  // Main window.
  kNoticeLabel,   // the notice label (1013) under the address box
  kHomePageUrl,   // the home-page link (1032)
  kHelpUrl,       // help menu: the user guide
  kToolsUrl,      // help menu: more tools
  kContactUrl,    // help menu: consultation
  kFeedbackUrl,   // help menu: problem reports
  kHomeLinkText,  // the caption of the home-page link (1032)

  // Start-up, splash and about box.
  kWindowCaption,  // the main window's caption
  kSplashText,     // the line on the splash screen
  kAboutText,      // the second line of the about box (1015)

  // Request engine.
  kRequestTrace,  // debug-trace line at the start of each request attempt

  kCount
};

// The stored (enciphered) form of a text.
std::u16string_view EncipheredText(MessageId id);

// The readable text.
std::u16string Message(MessageId id);

}  // namespace bv
