"""An account as a new user makes and uses one: registration with "+" in the address, the
code from the devserver's log, every section of the signed-in shell, sign-out and sign-in
again; a wrong password, the profile and feedback from the user menu, the password reset
with the token from the log; and the Google sign-in on a machine with no browser."""

import os
import re
import time

import journey
from journey import DEMO, DEMO_PASSWORD, TURKISH, JourneyCase, extents, wait_until

EMAIL = "yeni+kivo@example.com"
PASSWORD = "gizli-parola 42"
NAME = "Yeni Kullanici"
NEW_PASSWORD = "yeni-parola 7"
USER_MENU = ["Profilim", "Profil fotoğrafı yükle", "Geri bildirim gönder", "Çıkış yap"]
# Each section as the rail names it, and a text only its page shows.
SECTIONS = [("Dashboard", "Yeni Oturum"), ("Cihazlar", "Kivo Uzak Baglanti"),
            ("Ayarlar", "Şimdi kontrol et"), ("Uzak masaüstü", "Bu Cihazı Paylaşın")]


class Account(JourneyCase):
    def test_register_verify_sections_sign_out_and_in(self):
        self.start_one_app(preferences=TURKISH)
        app = self.app
        app.window()

        self.step("register with a \"+\" in the address")
        app.press("Hesap Oluştur")
        for field, text in (("Ad Soyad", NAME), ("E-posta", EMAIL), ("Sifre", PASSWORD),
                            ("Sifre Tekrar", PASSWORD)):
            app.type_into(app.find(field), text)
        app.press("Kayit Ol")

        self.step("the code from the devserver's log, typed into the verification page")
        app.find("E-posta Dogrulama")
        code = self.server.verification_code(EMAIL)
        boxes = sorted(app.find_all(role="text"), key=lambda node: extents(node)[0])
        self.assertGreaterEqual(len(boxes), 6)
        app.type_into(boxes[0], code)
        app.find("E-posta basariyla dogrulandi!")

        self.step("signed in: the rail, every section in turn")
        self.signed_in_shell()

        self.step("sign out through the rail and its confirmation")
        app.press("Cikis")
        app.find("Çıkış Onayı")
        # The server's translation of the button's key: "Çıkış yap".
        app.press("Çıkış yap")
        app.find("Hesabınız var mı?")
        self.assertFalse(app.find_all("Cikis"))

        self.step("sign in again with the same address and password")
        app.press("Oturum Aç")
        app.type_into(app.find("E-posta", role="text"), EMAIL)
        app.type_into(app.find("Sifre", role="password text"), PASSWORD)
        app.press("Giris Yap")
        app.find("Cikis")
        self.step("signed in again")

    def signed_in_shell(self):
        app = self.app
        app.find("Cikis", role="push button")
        for section, shows in SECTIONS:
            self.step(f"section {section}")
            app.press(section, role="check box")
            app.find(shows)

    def test_wrong_password_profile_feedback_and_reset(self):
        self.screen = self.add_screen(display_name=os.environ["DISPLAY"])
        self.server = self.start_server(demo_account=f"{DEMO}:{DEMO_PASSWORD}")
        self.app = self.start_app(self.screen, self.server, preferences=TURKISH)
        app = self.app
        app.window()

        self.step("a wrong password is refused")
        app.press("Oturum Aç")
        self.app.sign_in(DEMO, "yanlis-parola")
        app.find(contains="basarisiz")
        self.assertFalse(app.find_all("Cikis"))

        self.step("the right one signs in")
        app.press("Geri")
        app.press("Oturum Aç")
        self.app.sign_in(DEMO, DEMO_PASSWORD)
        app.find("Cikis")

        self.step("the profile from the user menu")
        app.press("Dashboard", role="check box")
        self.choose_from_user_menu("Profilim")
        app.find(DEMO)
        app.find("Demo Kullanici")
        app.press("Geri")
        app.find("Yeni Oturum")

        self.step("feedback sent from the user menu")
        self.choose_from_user_menu("Geri bildirim gönder")
        app.type_into(app.find(role="text", near=app.find("Mesaj", role="label")),
                      "Baglanti hizli ve net, tesekkurler.")
        app.press("Gönder")
        app.find("Geri bildiriminiz alındı. Teşekkür ederiz.")

        self.step("signed out, the password reset with the token from the log")
        app.press("Cikis")
        app.press("Çıkış yap")
        app.press("Oturum Aç")
        app.press("Sifremi Unuttum")
        # The dialog's own field, not the sign-in page's behind it.
        dialog = app.find("Sifreyi Yenile", role="label")
        app.type_into(app.find("E-posta", role="text", near=dialog), DEMO)
        app.press("Token Istek")
        token = wait_until(lambda: (re.findall(rf"reset token for {re.escape(DEMO)} : (\S+)",
                                               self.server.log()) or [None])[-1],
                           "the reset token in the devserver's log")
        # The page may have filled the token in itself; what counts is the log's.
        token_field = app.find("Reset Token", role="text", near=dialog)
        app.type_into(token_field, "")
        self.screen.key("ctrl+a")
        self.screen.type_text(token)
        app.type_into(app.find("Yeni Sifre", role="password text", near=dialog), NEW_PASSWORD)
        app.press("Sifreyi Degistir")
        app.find("Sifre guncellendi. Yeni sifrenizle giris yapabilirsiniz.")
        app.press("Kapat", near=dialog)
        app.gone("Sifreyi Yenile", role="label")
        self.step("the new password signs in")
        self.app.sign_in(DEMO, NEW_PASSWORD)
        app.find("Cikis")

    def choose_from_user_menu(self, entry):
        # Qt leaves popup menus out of the accessibility tree: the menu is known by its
        # window, and its entries, in the order the user menu lists them, by the keyboard.
        before = self.screen.popups()
        self.app.press("Kullanıcı menüsü", role=None)
        wait_until(lambda: self.screen.popups() - before, "the user menu to open")
        for _ in range(USER_MENU.index(entry) + 1):
            self.screen.key("Down")
        self.screen.key("Return")

    def test_google_sign_in_without_a_browser(self):
        # The provider's addresses as scripts/run gives them; no program can open them.
        empty_path = os.path.join(self.folder, "no-programs")
        os.makedirs(empty_path)
        self.screen = self.add_screen(display_name=os.environ["DISPLAY"])
        self.server = self.start_server()
        url = self.server.url
        self.app = self.start_app(
            self.screen, self.server, extra_env={"PATH": empty_path, "BROWSER": ""},
            preferences={**TURKISH, "kivo_google_auth_url": f"{url}/oauth/authorize",
                         "kivo_google_token_url": f"{url}/oauth/token",
                         "kivo_google_client_id": "kivo-dev-client"})
        app = self.app
        app.window()
        app.press("Oturum Aç")
        self.step("Google ile Giris Yap with no browser to open")
        pressed = time.monotonic()
        app.press("Google ile Giris Yap")
        failure = app.find(contains="Google girisi basarisiz: ", timeout=10)
        took = time.monotonic() - pressed
        journey.log(f"the failure showed after {took:.1f} s: {journey.label_of(failure)!r}")
        self.step("every button usable again")
        for button in ("Giris Yap", "Google ile Giris Yap"):
            node = app.find(button, role="push button")
            wait_until(lambda: node.getState().contains(journey.pyatspi.STATE_ENABLED),
                       f"{button} enabled again", timeout=5)


if __name__ == "__main__":
    journey.main()
