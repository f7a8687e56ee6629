// The Account screen: what the sign-in is doing and what the player can do about
// it, from the first explanation through the code to the signed-in name. Its
// buttons are rebuilt whenever the account's state or message changes (App::update).
#include <ctime>

#include "app/app.h"
#include "util/text.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;
using i18n::N_;

namespace {

// The item keeps the label's pointer, not a copy of its text, so pass a string literal marked with
// N_; a temporary string's pointer would dangle by the time the item is drawn.
MenuItem accountButton(const char* label, std::function<void()> action) {
  MenuItem item;
  item.label = [label] { return std::string(tr(label)); };  // looked up as it is drawn
  item.action = std::move(action);
  return item;
}

// The address as the player types it: no scheme, no "www.".
std::string shortAddress(std::string page) {
  if (page.rfind("https://", 0) == 0) {
    page.erase(0, 8);
  }
  if (page.rfind("www.", 0) == 0) {
    page.erase(0, 4);
  }
  return page;
}

// The button that opens the page and the text that shows it both ask here, so they agree; the
// build's page stands in while the status holds no address.
std::string verificationPage(const AccountStatus& s) {
  return s.verificationUri.empty() ? defaultAccountServices().verificationPage : s.verificationUri;
}

}  // namespace

// Only a signed-out account starts a sign-in here; after a failure, or with one under way, the
// screen just shows where things stand. The list is built after signInNew so it fits the state
// that call left.
void App::openAccount(bool startSignIn) {
  if (startSignIn && account.status().state == AccountState::SignedOut) {
    account.signInNew();
  }
  buildAccount();
  openScreen(Account, 0.0f);
}

void App::buildAccount() {
  AccountStatus s = account.status();
  // followSignIn compares these with the live status and rebuilds on a difference. They must come
  // from the same copy the switch below uses, or a change in between would go unnoticed.
  accountSeenState = int(s.state);
  accountSeenMessage = s.message;
  accountSeen = true;
  std::vector<MenuItem>& list = items[Account];
  list.clear();
  switch (s.state) {
    case AccountState::SignedOut:
      list.push_back(accountButton(N_("Sign In with Microsoft"), [this] { account.signInNew(); }));
      list.push_back(accountButton(N_("Back"), [this] { back(); }));
      break;
    case AccountState::Failed:
      list.push_back(accountButton(N_("Sign In with Microsoft"), [this] { account.signInNew(); }));
      if (account.hasStoredAccount()) {
        list.push_back(accountButton(N_("Try Again"), [this] { account.signIn(); }));
      }
      list.push_back(accountButton(N_("Back"), [this] { back(); }));
      break;
    case AccountState::ShowingCode:
      list.push_back(accountButton(N_("Open the Website"), [this] {
        // The status is read at the press, not when the button was made.
        std::string page = verificationPage(account.status());
        (void)SDL_OpenURL(page.c_str());  // without a browser the address stays on screen
      }));
      list.push_back(accountButton(N_("Copy the Code"), [this] {
        (void)SDL_SetClipboardText(account.status().code.c_str());  // the code stays on screen either way
        // Starts the two seconds in which drawAccountScreen shows "Code copied."
        codeCopiedAt = time;
      }));
      list.push_back(accountButton(N_("Cancel"), [this] { account.cancel(); }));
      break;
    case AccountState::SignedIn:
      list.push_back(accountButton(N_("Change Skin"), [this] { openSkinScreen(); }));
      list.push_back(accountButton(N_("Done"), [this] { back(); }));
      list.push_back(accountButton(N_("Sign Out"), [this] { account.signOut(); }));
      break;
    // The waiting states, such as Refreshing, RequestingCode and Working, can only be cancelled.
    default:
      list.push_back(accountButton(N_("Cancel"), [this] { account.cancel(); }));
      break;
  }
  // Stacked upwards from a fixed bottom, 50 apart.
  int n = int(list.size());
  for (int i = 0; i < n; i++) {
    list[i].x = 440;
    // Three buttons land at 456, 506 and 556, a single one at 556: the last always ends at 596,
    // inside the panel's bottom edge at 630.
    list[i].y = 606.0f - 50.0f * float(n) + 50.0f * float(i);
    list[i].w = 400;
    list[i].h = 40;
  }
  // An index kept from a longer list could point past the end of a shorter one.
  focus[Account] = 0;
}

// y goes in as the paragraph's top and comes back as the place for what follows, so successive
// calls stack.
void App::drawParagraph(const std::string& text, float& y, uint32_t c) {
  y = draw.paragraph(text, 640, y, 580, c, 1, false);
}

// The text follows a status read for this frame, while the buttons are those buildAccount last
// made.
void App::drawAccountScreen() {
  AccountStatus s = account.status();
  draw.panel(290, 110, 700, 520);
  const char* title = tr("Sign In");
  if (s.state == AccountState::SignedIn) {
    title = tr("Signed In");
  } else if (s.state == AccountState::Refreshing) {
    title = tr("Checking Your Account");
  } else if (s.state == AccountState::RequestingCode || s.state == AccountState::Working) {
    title = tr("Signing In");
  }
  draw.text(title, 640, 132, 30, colour::Text, 1, false);
  float y = 184;
  switch (s.state) {
    case AccountState::SignedOut:
    case AccountState::Failed:
      drawParagraph(
          tr("You sign in on Microsoft's own website, on this computer or your phone; the launcher never sees "
          "your password."),
          y, colour::BodyText);
      y += 14;
      drawParagraph(
          tr("Once you're in, the launcher fetches Minecraft's own sounds, music and textures straight from "
          "Mojang and sets them up for the game. That only happens once per update."),
          y, colour::SecondaryText);
      if (s.state == AccountState::Failed && !s.message.empty()) {
        y += 14;
        drawParagraph(s.message, y, colour::ErrorText);
      }
      break;
    case AccountState::ShowingCode: {
      drawParagraph(tr("On your phone or computer, go to"), y, colour::BodyText);
      draw.text(shortAddress(verificationPage(s)), 640, y, 30, colour::AddressText, 1, false);
      y += 44;
      drawParagraph(tr("and type this code:"), y, colour::BodyText);
      // The box widens for a long code and never gets narrower than 300.
      float w = draw.measure(s.code, 48) + 80;
      // A code 260 wide gets a box of 340 starting at 470; one of 220 or less gets the fixed box,
      // centred on 640 as well.
      if (w > 300) {
        draw.insetBox(640 - w / 2, y + 6, w, 76, colour::CheckFill);
      } else {
        draw.insetBox(490, y + 6, 300, 76, colour::CheckFill);
      }
      draw.text(s.code, 640, y + 20, 48, colour::White, 1, true);
      y += 98;
      // The notice takes the countdown's place, so nothing below has to move.
      if (time - codeCopiedAt < 2.0) {
        drawParagraph(tr("Code copied."), y, colour::SuccessText);
      } else {
        // The deadline is compared with the wall clock in whole seconds: 754 left reads 12:34, and
        // once it has passed the line is dropped.
        int64_t left = s.codeDeadline - int64_t(std::time(nullptr));
        if (left > 0) {
          drawParagraph(formatText(trf("The code works for %d:%02d more minutes. This screen moves on by itself."),
                                   int(left / 60), int(left % 60)),
                        y, colour::SecondaryText);
        }
      }
      break;
    }
    case AccountState::SignedIn:
      draw.text(s.name.empty() ? std::string(tr("Minecraft player")) : s.name, 640, 190, 30, colour::SuccessText, 1, false);
      break;
    default: {
      drawSpinner(640, 280);
      y = 332;
      std::string message = s.message;
      // The account's own message wins; without one, only RequestingCode has a sentence to fall
      // back on, and other states show the spinner alone.
      if (message.empty() && s.state == AccountState::RequestingCode) {
        message = tr("Asking Microsoft for a code…");
      }
      if (!message.empty()) {
        drawParagraph(message, y, colour::BodyText);
      }
      break;
    }
  }
  for (const MenuItem& item : items[Account]) {
    drawItem(item);
  }
}
