"""The window's own frame, as the window manager sees it: moved by its title, maximised and
restored by a double click and by its button, resized at its edges, minimised and restored
from the window manager; and the title bar's update check."""

import journey
from journey import JourneyCase, description_of, extents, near_each, wait_until

# A drag's first step goes to the application's drag threshold before the window manager
# takes over: the window follows the rest of the way.
SLIP = 12

MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
MAXIMISE = "Ekranı kapla"
RESTORE = "Önceki boyuta getir"
CURRENT = "Kullandığınız sürüm güncel (v1.2.17)."
FAILED = ("Güncelleme kontrolü yapılamadı. İnternet bağlantınızı kontrol edip yeniden "
          "deneyin.")


class Frame(JourneyCase):
    def setUp(self):
        super().setUp()
        self.start_one_app()
        self.window = self.app.window()
        self.app.find("Bu Cihazı Paylaşın")

    def geometry(self):
        return self.screen.geometry(self.window)

    def maximised(self):
        return MAXIMISED <= self.screen.wm_state(self.window)

    def wait_maximised(self, expected, what):
        screen_w, screen_h = self.screen.size

        def reached():
            if self.maximised() != expected:
                return False
            _, _, w, h = self.geometry()
            return (w, h) == (screen_w, screen_h) if expected else w < screen_w
        wait_until(reached, what)

    def title_point(self):
        x, y, w, h = extents(self.app.find("Kivo Desktop", role="label"))
        # Just right of the title's text: the free part of the drag area.
        return x + w + 40, y + h // 2

    def test_move_and_maximise(self):
        screen = self.screen
        self.step("drag the title: the window follows")
        x0, y0, w0, h0 = self.geometry()
        start = self.title_point()
        screen.drag(start, (start[0] - 120, start[1] + 70))
        wait_until(lambda: near_each(self.geometry(), (x0 - 120, y0 + 70, w0, h0), SLIP),
                   f"the window moved by (-120, 70) from {(x0, y0)}")
        restored = self.geometry()

        self.step("double click the title: maximised, and again: restored")
        screen.click(*self.title_point(), count=2)
        self.wait_maximised(True, "a double click on the title to maximise the window")
        screen.click(*self.title_point(), count=2)
        self.wait_maximised(False, "a second double click to restore the window")
        wait_until(lambda: self.geometry() == restored, f"the window back at {restored}")

        self.step("the maximise button: maximised, then restored, glyph and tooltip following")
        button = self.app.find(MAXIMISE, role="push button")
        glyph = self.glyph(button)
        self.app.click(button)
        self.wait_maximised(True, "the maximise button to maximise the window")
        button = self.app.find(RESTORE, role="push button")
        self.assertEqual(description_of(button), RESTORE)  # the tooltip itself
        self.assertFalse(self.app.find_all(MAXIMISE, role="push button"))
        wait_until(lambda: self.glyph(button) != glyph, "the button to show the restore glyph")
        self.app.click(button)
        self.wait_maximised(False, "the restore button to restore the window")
        button = self.app.find(MAXIMISE, role="push button")
        self.assertEqual(description_of(button), MAXIMISE)
        wait_until(lambda: self.glyph(button) == glyph, "the button to show the maximise glyph")
        wait_until(lambda: self.geometry() == restored, f"the window back at {restored}")

    def glyph(self, button):
        # The glyph's pixels, away from the hover wash the pointer leaves on the button.
        x, y, w, h = extents(button)
        return self.screen.region(x + w // 2 - 8, y + h // 2 - 8, 16, 16)

    def test_resize_edges(self):
        screen = self.screen
        # Each edge dragged outwards by (dx, dy): the change in (x, y, width, height).
        cases = [
            ("right edge", lambda x, y, w, h: (x + w - 3, y + h // 2), (60, 0), (0, 0, 60, 0)),
            ("bottom edge", lambda x, y, w, h: (x + w // 2, y + h - 3), (0, 50), (0, 0, 0, 50)),
            ("left edge", lambda x, y, w, h: (x + 2, y + h // 2), (-40, 0), (-40, 0, 40, 0)),
            ("top edge", lambda x, y, w, h: (x + w // 3, y + 2), (0, -30), (0, -30, 0, 30)),
            ("bottom-right corner", lambda x, y, w, h: (x + w - 3, y + h - 3), (30, 20),
             (0, 0, 30, 20)),
            ("top-left corner", lambda x, y, w, h: (x + 2, y + 2), (-20, -25),
             (-20, -25, 20, 25)),
        ]
        for name, where, (dx, dy), change in cases:
            self.step(f"resize at the {name}")
            before = self.geometry()
            start = where(*before)
            screen.drag(start, (start[0] + dx, start[1] + dy))
            expected = tuple(a + b for a, b in zip(before, change))
            wait_until(lambda: near_each(self.geometry(), expected, SLIP),
                       f"the {name} drag to give {expected} (was {before})")

        self.step("a maximised window has no resize edges")
        self.app.press(MAXIMISE)
        self.wait_maximised(True, "the maximise button to maximise the window")
        full = self.geometry()
        sw, sh = screen.size
        for start, end in (((sw - 3, sh // 2), (sw - 200, sh // 2)),
                           ((sw // 2, sh - 3), (sw // 2, sh - 200))):
            screen.drag(start, end)
            # The window manager resizes while the pointer moves: by the release it is done.
            # A round trip to the app shows its frame has had the events too.
            self.app.find(RESTORE, role="push button")
            self.assertEqual(self.geometry(), full)
            self.assertTrue(self.maximised())
        self.assertEqual(full, (0, 0, sw, sh))
        self.app.press(RESTORE)
        self.wait_maximised(False, "the restore button after the edge drags")

    def test_minimise_from_the_window_manager(self):
        screen = self.screen
        self.step("the window manager minimises the window")
        screen.ask_to_minimise(self.window)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in screen.wm_state(self.window)
                   and not screen.is_viewable(self.window), "the window to be minimised")
        self.step("and brings it back")
        screen.ask_to_activate(self.window)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in screen.wm_state(self.window)
                   and screen.is_viewable(self.window), "the window to be restored")
        # Painted again, not a blank: the title bar's red stands at its top.
        x, y, w, h = self.geometry()
        wait_until(lambda: journey.close_to(screen.pixel(x + w // 2, y + 4), (0xC9, 0x34, 0x34),
                                            40), "the title bar painted again")
        self.app.find("Bu Cihazı Paylaşın")

    def test_update_button(self):
        self.step("Guncelle against the devserver: the version is current")
        self.app.press("Guncelle")
        self.app.find(CURRENT)
        self.app.press("Tamam")
        self.app.gone(CURRENT)
        self.step("Guncelle with the devserver stopped: the failure text")
        self.server.stop()
        self.app.press("Guncelle")
        self.app.find(FAILED)
        self.app.press("Tamam")
        self.app.gone(FAILED)


if __name__ == "__main__":
    journey.main()
