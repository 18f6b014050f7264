"""Start-up as a new user meets it: the splash, the signed-out landing page with its banners,
the footer's legal texts and the version."""

import journey
from journey import JourneyCase, close_to, extents, wait_until

SPLASH = "Hos geldin! Guvenli baglanti hazirlaniyor..."
LEGAL = [("Gizlilik", "Gizlilik Politikası"), ("Kullanım Koşulları", "Hizmet Şartları"),
         ("Destek", "Destek")]
ACCENT = (0xF9, 0x44, 0x3A)
FOOTER_BANNER = (0x1A, 0x1F, 0x2B)


class Start(JourneyCase):
    def setUp(self):
        super().setUp()
        self.start_one_app()

    def test_splash_then_landing_page(self):
        app = self.app
        window = app.window()
        self.step("the window is up: the splash shows")
        # One look at the screen: the splash, and none of the landing page's cards yet.
        def splash_shown():
            texts = app.texts()
            return texts if SPLASH in texts else None
        seen = wait_until(splash_shown, "the splash on screen")
        self.assertNotIn("Bu Cihazı Paylaşın", seen)

        self.step("the splash gives way to the landing page, signed out")
        app.find("Bu Cihazı Paylaşın")
        app.gone(SPLASH)
        for text in ("Uzak Cihaza Bağlanın", "Paylaşımı Başlat", "Bağlantıya Katıl"):
            app.find(text)
        # Signed out: no rail, no top bar.
        self.assertFalse(app.find_all("Ara...") or app.find_all("Cikis"))
        x, y, w, h = self.screen.geometry(window)
        self.assertEqual((w, h), (1280, 720))

        self.step("the two banner slots, scrolled into view, show their pictures")
        between = app.find("remote_between")
        footer = app.find("remote_footer")
        self.scroll_into_view(footer, x + w // 2, y + h // 2)
        self.assert_banner(between, ACCENT)
        self.assert_banner(footer, FOOTER_BANNER)
        _, between_y, _, _ = extents(between)
        _, footer_y, _, _ = extents(footer)
        self.assertLess(between_y, footer_y)

        self.step("the footer's version")
        app.find("v1.2.17")

    def scroll_into_view(self, node, x, y):
        version_y = extents(self.app.find("v1.2.17"))[1]

        def in_view():
            _, top, _, height = extents(node)
            if top + height < version_y - 8:
                return True
            self.screen.wheel(x, y, 1)
            return False
        wait_until(in_view, f"{node.name} scrolled into view")

    def assert_banner(self, node, colour):
        def painted():
            x, y, w, h = extents(node)
            # Inside the rounded corners, at the left where both pictures hold their colour.
            return w > 100 and h > 40 and close_to(self.screen.pixel(x + 12, y + h // 2),
                                                   colour, 40)
        wait_until(painted, f"the banner {node.name} painted")

    def test_legal_dialogs(self):
        app = self.app
        app.window()
        app.find("Bu Cihazı Paylaşın")
        ways = ["close button", "click outside", "Escape"]
        for link, title in LEGAL:
            for way in ways:
                self.step(f"{link}: opened, closed by {way}")
                app.press(link, role=None)
                dialog_title = app.find(title, role="label")
                self.step(f"{title} is open")
                if way == "close button":
                    app.press("Kapat", near=dialog_title)
                elif way == "click outside":
                    # Well outside the dialog, inside the window: the barrier.
                    wx, wy, ww, wh = self.screen.geometry(app.window())
                    self.screen.click(wx + 40, wy + wh // 2)
                else:
                    self.screen.key("Escape")
                app.gone(title, role="label")
                app.find("Bu Cihazı Paylaşın")


if __name__ == "__main__":
    journey.main()
