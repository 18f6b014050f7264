"""Two people, two kivo-desktop processes, two X screens: the host shares its screen, the
viewer joins with the code and password read off the host's window, the host approves and
picks its screen, and the host's picture reaches the viewer's screen."""

import re

import journey
from journey import JourneyCase, label_of, wait_until

# A window of this colour stands on the host's screen beside the host's own window.
MARK = (20, 200, 80)
MARK_BOX = (10, 200, 140, 420)


class Join(JourneyCase):
    def setUp(self):
        super().setUp()
        self.viewer_screen = self.add_screen(display_name=journey.os.environ["DISPLAY"])
        self.host_screen = self.add_screen()
        self.server = self.start_server()
        self.host = self.start_app(self.host_screen, self.server, name="host")
        self.viewer = self.start_app(self.viewer_screen, self.server, name="viewer")

    def marks_on_viewer(self):
        box = self.viewer_screen.geometry(self.viewer.window())
        return self.viewer_screen.count_colour(box, MARK)

    def test_join_and_see_the_host(self):
        host, viewer = self.host, self.viewer
        self.host_screen.colour_window(MARK_BOX, MARK)
        host.window()
        viewer.window()

        self.step("host: Paylaşımı Başlat, then start sharing: a code and a password")
        host.press("Paylaşımı Başlat")
        host.press("Paylasimi Baslat")
        code = wait_until(lambda: self.session_code(), "the host's session code")
        password = wait_until(lambda: self.password(), "the host's password")
        journey.log(f"host shows code {code!r} and password {password!r}")

        self.step("viewer: Bağlantıya Katıl, code, password, Enter")
        viewer.press("Bağlantıya Katıl")
        viewer.type_into(viewer.find("1 234 567", role="text"), code.replace(" ", ""))
        viewer.type_into(viewer.find("0000", role="password text"), password)
        self.assertEqual(self.marks_on_viewer(), 0, "the mark shows before any share")
        self.viewer_screen.key("Return")

        self.step("host: the request arrives and is approved in its dialog")
        host.find("Baglanti Istegi")
        host.press("Evet, Kabul Et")

        self.step("host: the screen is picked in the picker")
        host.find("Paylasmak istediginizi secin")
        host.press("Ekran 1", role="filler")
        host.press("Paylas")

        self.step("viewer: the host's picture, with its mark, on the viewer's screen")
        wait_until(lambda: self.marks_on_viewer() > 4000,
                   "the host's green mark in the viewer's window")
        self.step("joined")

    def session_code(self):
        for node in self.host.find_all(role="label"):
            if re.fullmatch(r"\d \d{3} \d{3}", label_of(node)):
                return label_of(node)
        return None

    def password(self):
        # The value of the tile that the label "Sifre" heads.
        label = self.host.find("Sifre", role="label")
        tile = label.parent
        for i in range(tile.childCount):
            child = tile.getChildAtIndex(i)
            text = label_of(child)
            if child.getRoleName() == "label" and text != "Sifre":
                if set(text) == {"*"}:
                    raise AssertionError("the password is masked")
                return text
        return None


if __name__ == "__main__":
    journey.main()
