"""The signed-in shell as a user changes it: the theme and the language from the top bar,
a device looked up by its code, the corner the toasts come in, and the two layouts either
side of 960 px with the labels at the window's minimum width."""

import os
import time

import journey
from journey import TURKISH, JourneyCase, extents, label_of, luminance, wait_until

# The theme switch's animation runs 280 ms.
THEME_SWITCH = 0.28
# What the eye calls dark and light: a mid grey, or a colour left half-way, is neither.
DARK_BELOW = 60
LIGHT_ABOVE = 200
# A text the eye can read on its background.
READABLE = 100


def theme_of(colour):
    value = luminance(colour)
    return "dark" if value < DARK_BELOW else "light" if value > LIGHT_ABOVE else None


def centre(box):
    x, y, w, h = box
    return x + w // 2, y + h // 2


def across(box, outer):
    """Whether a box lies within another from left to right (a page scrolls up and down)."""
    x, _, w, _ = box
    ox, _, ow, _ = outer
    return x >= ox and x + w <= ox + ow


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class ShellCase(JourneyCase):
    def settled(self, node):
        """The extents of a node once they hold still: a section slides in for 360 ms."""
        last = [None]

        def still():
            now = extents(node)
            same = now == last[0]
            last[0] = now
            return now if same else None
        return wait_until(still, f"{label_of(node)!r} to hold still", interval=0.1)

    def window_box(self):
        return self.screen.geometry(self.app.window())


class Theme(ShellCase):
    def test_dark_light_dark_on_settings_and_dashboard(self):
        self.start_signed_in()
        app = self.app
        for section, anchor in (("Ayarlar", "Genel Ayarlar"), ("Dashboard", "Yeni Oturum")):
            self.step(f"{section} in the dark theme")
            app.press(section, role="check box")
            points = self.points(section, app.find(anchor))
            self.expect(points, "dark")
            self.step(f"{section}: to light from the top bar")
            self.switch(points, "Light moda geç", "light")
            self.dialog_after("light")
            self.step(f"{section}: back to dark")
            self.switch(points, "Dark moda geç", "dark")
            self.dialog_after("dark")

    def test_started_light_shows_a_readable_footer(self):
        self.start_one_app(preferences={**TURKISH, "kivo_theme_mode": "light"})
        self.app.window()
        self.step("started light, signed out")
        footer = self.footer_point()
        wait_until(lambda: theme_of(self.screen.pixel(*footer)) == "light",
                   "the footer in the light theme")
        self.expect_readable_footer()

    def points(self, section, anchor):
        """Named points of every visible part, each where only that part's background
        shows, found from the widgets around it."""
        app = self.app
        self.settled(anchor)
        item = extents(app.find("Ayarlar", role="check box"))
        search = extents(app.find("Ara...", role="text"))
        logout = extents(app.find("Cikis", role="push button"))
        window_x = self.window_box()[0]
        # The rail is centred on its sign-out button.
        rail_right = window_x + 2 * (centre(logout)[0] - window_x)
        points = {
            "rail": (item[0] - 8, centre(item)[1]),
            "top bar": (search[0] - 24, centre(search)[1]),
            "footer": self.footer_point(),
        }
        if section == "Ayarlar":
            check = extents(app.find("Şimdi kontrol et"))
            heading = extents(app.find("Bildirim Konumu"))
            points["page"] = (rail_right + 10, centre(check)[1])
            points["card"] = (check[0] + 4, (check[1] + check[3] + heading[1]) // 2)
        else:
            heading = extents(app.find("Dashboard", role="label"))
            stats = extents(app.find("Aktif Oturumlar", role="label"))
            points["page"] = (rail_right + 10, centre(heading)[1])
            points["card"] = (heading[0] + 2, (heading[1] + heading[3] + stats[1]) // 2)
        journey.log(f"{section}: points {points}")
        return points

    def footer_point(self):
        privacy = extents(self.app.find("Gizlilik", role="push button"))
        return privacy[0] - 12, centre(privacy)[1]

    def colours(self, points):
        return {name: self.screen.pixel(*point) for name, point in points.items()}

    def expect(self, points, theme):
        seen = {}

        def all_in_theme():
            seen.update(self.colours(points))
            return all(theme_of(colour) == theme for colour in seen.values())
        try:
            wait_until(all_in_theme, f"every part in the {theme} theme", interval=0.005)
        except journey.JourneyTimeout as timeout:
            raise AssertionError(f"{timeout}: {seen}") from None

    def switch(self, points, button, theme):
        self.app.press(button)
        pressed = time.monotonic()
        self.expect(points, theme)
        took = time.monotonic() - pressed
        # How long the switch took is a figure for the log, not a verdict: under the sanitizer
        # on a loaded machine the same 280 ms animation reached the screen after a second.
        journey.log(f"every part {theme} after {took * 1000:.0f} ms "
                    f"(the animation runs {THEME_SWITCH * 1000:.0f} ms)")
        self.expect_readable_footer()

    def expect_readable_footer(self):
        versions = self.app.find_all("v1.2.17", role="label")
        version = max((extents(n) for n in versions), key=lambda box: box[1])
        background = self.screen.pixel(*self.footer_point())
        x, y, w, h = version
        data = self.screen.region(x, y, w, h)
        contrast = max(abs(luminance((data[i + 2], data[i + 1], data[i])) - luminance(background))
                       for i in range(0, len(data), 4))
        self.assertGreaterEqual(contrast, READABLE,
                                f"the footer's version on {background}: contrast {contrast:.0f}")

    def dialog_after(self, theme):
        app = self.app
        app.press("Yardım")
        ok = app.find("Tamam", role="push button")
        self.settled(ok)
        point = (extents(ok)[0] - 12, centre(extents(ok))[1])
        self.expect({"dialog": point}, theme)
        app.click(ok)
        app.gone("Tamam")


class Language(ShellCase):
    # Texts of the settings page, the rail, the top bar and the user menu, both ways.
    TEXTS = [("Genel Ayarlar", "General settings"), ("Uygulama Bilgisi", "Application info"),
             ("Sürüm", "Version"), ("Ayarlar", "Settings"), ("Cihazlar", "Devices"),
             ("Dil", "Language"), ("Yardım", "Help"), ("Light moda geç", "Switch to light mode"),
             ("Bildirimler", "Notifications")]

    def test_top_bar_relabels_every_text_at_once(self):
        self.start_signed_in()
        app = self.app
        app.press("Ayarlar", role="check box")
        app.find("Genel Ayarlar")
        self.assertTrue(self.shows([tr for tr, _ in self.TEXTS]))
        # The server lists Turkish, then English.
        self.step("English from the top bar's language menu")
        self.choose_language(2)
        english = [en for _, en in self.TEXTS]
        wait_until(lambda: self.shows(english), "every text in English")
        texts = set(app.texts())
        self.assertFalse({tr for tr, _ in self.TEXTS} & texts)
        # Never translated.
        self.assertIn("Bildirim Konumu", texts)
        self.step("and back to Turkish")
        self.choose_language(1)
        wait_until(lambda: self.shows([tr for tr, _ in self.TEXTS]), "every text in Turkish")

    def shows(self, wanted):
        texts = set(self.app.texts())
        return all(text in texts for text in wanted)

    def choose_language(self, position):
        # Qt leaves popup menus out of the accessibility tree: its entries by the keyboard.
        before = self.screen.popups()
        self.app.press(self.app.find_all("Dil") and "Dil" or "Language")
        wait_until(lambda: self.screen.popups() - before, "the language menu to open")
        for _ in range(position):
            self.screen.key("Down")
        self.screen.key("Return")


class DevicesAndSettings(ShellCase):
    def test_look_up_found_not_found_and_empty(self):
        self.start_signed_in()
        app = self.app
        app.press("Cihazlar", role="check box")
        app.find("Henuz bir cihaz secilmedi.")
        field = app.find("Orn: 1 234 567", role="text")

        self.step("a code the devserver knows, with blanks around it")
        app.type_into(field, "  1 234 567 ")
        app.press("Baglan")
        app.find(contains="Ofis Bilgisayari")
        app.find(contains="Kod: 1 234 567 | Platform: windows")

        self.step("a code it does not know")
        self.retype(field, "7 654 321")
        app.press("Baglan")
        app.find("Cihaz bulunamadi.")
        self.assertFalse(app.find_all(contains="Ofis Bilgisayari"))

        self.step("found again, then an empty code")
        self.retype(field, "1 234 567")
        app.press("Baglan")
        app.find(contains="Ofis Bilgisayari")
        self.retype(field, "   ")
        app.press("Baglan")
        app.find("Lutfen cihaz kodu girin.")
        self.assertFalse(app.find_all(contains="Ofis Bilgisayari"))

    def retype(self, field, text):
        self.app.type_into(field, "")
        self.screen.key("ctrl+a")
        self.screen.key("BackSpace")
        self.screen.type_text(text)

    def test_toast_corner(self):
        self.start_signed_in()
        app = self.app
        app.press("Ayarlar", role="check box")
        title_bar = extents(app.find("Guncelle", role="push button"))
        close = extents(app.find("Kapat", role="push button"))
        for segment, message, bottom in (
                ("Sag Alt", "Toast konumu sag alt olarak guncellendi.", True),
                ("Sag Ust", "Toast konumu sag ust olarak guncellendi.", False)):
            self.step(f"{segment}: the toast in that corner")
            app.press(segment, role="check box")
            toast = self.settled(app.find(message))
            window = self.window_box()
            footer = max((extents(n) for n in app.find_all("v1.2.17", role="label")),
                         key=lambda box: box[1])
            journey.log(f"toast at {toast} in the window {window}")
            tx, ty, tw, th = toast
            wx, wy, ww, wh = window
            self.assertGreater(tx + tw / 2, wx + ww / 2, "in the right half")
            if bottom:
                self.assertGreater(ty + th / 2, wy + wh / 2, "in the bottom half")
            else:
                self.assertLess(ty + th / 2, wy + wh / 2, "in the top half")
            # Inside the frame: it covers neither the title bar's buttons nor the footer.
            for covered in (title_bar, close, footer):
                self.assertFalse(overlaps(toast, covered), f"the toast covers {covered}")


class NarrowAndWide(ShellCase):
    def test_drawer_below_960_rail_from_960(self):
        self.start_signed_in()
        app = self.app
        app.press("Ayarlar", role="check box")
        window = app.window()
        height = self.window_box()[3]
        for width, narrow in ((959, True), (960, False), (959, True)):
            self.step(f"{width} px wide")
            self.screen.ask_to_resize(window, width, height)
            wait_until(lambda: self.window_box()[2] == width, f"the window {width} px wide")
            if narrow:
                menu = app.find("Menu", role="push button")
                app.gone("Ayarlar", role="check box")
                # The narrow top bar has no theme toggle and no bell.
                self.assertFalse(app.find_all("Light moda geç"))
                self.assertFalse(app.find_all("Bildirimler"))
                app.click(menu)
                app.find("Cihazlar", role="push button")
                app.find("Çıkış yap", role="push button")
                self.step("the drawer open")
                # A tap beside the drawer closes it.
                wx, wy, ww, wh = self.window_box()
                self.screen.click(wx + ww - 40, wy + wh // 2)
                app.gone("Çıkış yap")
            else:
                app.find("Ayarlar", role="check box")
                app.gone("Menu", role="push button")
                app.find("Light moda geç")

    def test_minimum_width_cuts_no_label(self):
        self.start_signed_in()
        app = self.app
        window = app.window()
        height = self.window_box()[3]
        # Narrower than the window allows: the window manager holds it at its minimum.
        self.screen.ask_to_resize(window, 600, height)
        width = wait_until(lambda: self.window_box()[2] if self.window_box()[2] < 900 else None,
                           "the window at its minimum width")
        self.assertEqual(width, 800)
        for section in ("Uzak masaüstü", "Dashboard", "Cihazlar", "Ayarlar"):
            self.step(f"{section} at 800 px")
            if section != "Uzak masaüstü":
                app.press("Menu", role="push button")
                app.press(section, role="push button")
                app.gone("Çıkış yap")
            self.settled(app.find("Menu", role="push button"))
            box = self.window_box()
            for node in app.find_all(role="label"):
                if not label_of(node):
                    continue
                where = extents(node)
                self.assertTrue(across(where, box), f"{label_of(node)!r} at {where} runs out of {box}")
                # The tree shows a text cut by its label only as the whole text: the
                # screenshot below is where that shows. Cut with an ellipsis it reads so.
                text = label_of(node)
                if text.startswith("Aktif O"):
                    self.assertTrue(text == "Aktif Oturumlar" or text.endswith("\u2026"), text)
            self._shoot(f"minimum-{section}")


if __name__ == "__main__":
    journey.main()
