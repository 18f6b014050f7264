"""A session's faults, through the real windows: the relay killed mid-session leaves the
picture and the input running; the host stopping while the relay is down ends the viewer's
tab with the host-left text and leaves no key held on the host; after the relay is back a
new session joins, and the host's process killed ends that tab with the same text. In no
case does a frozen picture stay on the viewer's screen."""

import journey
from journey import InputRecorder, SessionCase, wait_until

# A window of the host's own that takes keys, where the viewer's typing can be read, and a
# second colour mapped while the relay is down: it reaches the viewer only over a live
# picture.
FIELD = (200, 40, 200)
FIELD_BOX = (900, 420, 600, 300)
LATER = (230, 200, 30)
LATER_BOX = (300, 200, 140, 420)
HOST_LEFT = "Host baglantiyi kapatti."
# What the viewer says of a broken connection (Part texts); none of them may show while
# the picture runs.
TROUBLE = ("Baglanti kesildi.", "Baglanti basarisiz!", "Baglanti yeniden kuruluyor...",
           HOST_LEFT)


class Faults(SessionCase):
    def shows(self, colour):
        wait_until(lambda: self.viewer_screen.count_colour(self.viewer_box(), colour) > 4000,
                   f"{colour} in the viewer's picture")

    def picture_gone(self):
        wait_until(lambda: not any(self.viewer_screen.count_colour(self.viewer_box(), c) > 100
                                   for c in (self.MARK, FIELD, LATER)),
                   "no picture of the host left on the viewer's screen")

    def host_left(self):
        """The tab's error panel with the host-left text, and no picture behind it."""
        self.viewer.find(HOST_LEFT, role="label")
        self.viewer.find("Sekmeyi Kapat", role="push button")
        self.picture_gone()

    def untroubled(self):
        texts = self.viewer.texts()
        self.assertFalse([t for t in TROUBLE if t in texts], texts)

    def typed_on_host(self, text):
        wait_until(lambda: text in self.field.typed(), f"{text!r} typed on the host")

    def test_relay_and_host_faults(self):
        host, viewer = self.host_screen, self.viewer_screen
        self.join()
        self.field = InputRecorder(host, FIELD_BOX, FIELD)
        self.addCleanup(self.field.close)
        shown = wait_until(lambda: self.on_viewer(FIELD), "the host's field on the viewer")
        field_on_viewer = (shown[0] + shown[2] // 2, shown[1] + shown[3] // 2)

        self.step("the relay is killed mid-session")
        self.server.process.kill()
        self.server.process.wait()
        # The picture goes on: a window mapped on the host now reaches the viewer.
        later = host.colour_window(LATER_BOX, LATER)
        self.shows(LATER)
        # And so does the input.
        viewer.click(*field_on_viewer)
        wait_until(lambda: self.field.taken("release"), "the click on the host's field")
        viewer.type_text("relay")
        self.typed_on_host("relay")
        self.untroubled()
        self.host.find("Baglanti kuruldu, ekran paylasiliyor.", role="label")

        self.step("relay down: the viewer holds a key; the host stops sharing")
        held = viewer.x.keysym_to_keycode(journey.XK.string_to_keysym("k"))
        journey.xtest.fake_input(viewer.x, journey.X.KeyPress, held)
        viewer.x.sync()
        wait_until(lambda: host.pressed_keys(), "the viewer's key held on the host")
        self.host.press("Paylasimi Durdur")
        self.host.press("Evet, Durdur", role="filler")
        self.host.find("Paylasima baslamak icin oturum olusturun.", role="label")
        # Nothing the viewer pressed stays down on the host, whatever the viewer does.
        wait_until(lambda: not host.pressed_keys(), "the host's keymap to empty")
        self.step("viewer: the host left")
        self.host_left()
        journey.xtest.fake_input(viewer.x, journey.X.KeyRelease, held)
        viewer.x.sync()
        later.destroy()
        self.assertEqual(host.pressed_keys(), [])

        self.step("the relay is back; the host starts again and the viewer joins anew")
        # Over the host's window the field would take the clicks meant for its picker.
        self.field.close()
        self.server.start()
        self.viewer.press("Sekmeyi Kapat", role="push button")
        code, password = self.start_share(self.host)
        self.viewer.press("Yeni Baglanti", role="push button")
        self.connect(code, password)
        self.approve(self.host)
        self.shows(self.MARK)
        self.field = InputRecorder(host, FIELD_BOX, FIELD)
        self.addCleanup(self.field.close)
        self.shows(FIELD)
        viewer.click(*field_on_viewer)
        wait_until(lambda: self.field.taken("release"), "the click on the host's field")
        viewer.type_text("again")
        self.typed_on_host("again")

        self.step("the host's process is killed")
        self.host.kill()
        self.host_left()
        self.assertEqual(viewer.pressed_keys(), [])
        self.step("done")


if __name__ == "__main__":
    journey.main()
