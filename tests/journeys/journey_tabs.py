"""One viewer, two hosts, through the real windows: connection records made by two failed
joins, searched, marked and used to reconnect; three tabs on the two hosts, switched with a
click and closed, each close selecting the tab the workspace's rule names; and a live tab
moved into a window of its own and back by the window's "Ana pencereye geri al", its
"Baglantiyi kes" and the window manager's close. Which tab is selected is judged by the
picture: each host's screen carries a window of its own colour."""

import re

import journey
from journey import SessionCase, WindowProcess, extents, label_of, wait_until

CODE = re.compile(r"\d \d{3} \d{3}")
# The second host's mark: far from the first one's green and from the accent red.
MARK2 = (40, 80, 220)
# The viewer's screen (2600 px wide) holds the main window on the left and a detached
# window on the right, neither over the other, so each shows its own picture.
MAIN_AT = (0, 60)
DETACHED_AT = (1300, 60)
# A host's mark fills about 36,000 pixels of a window's picture; a tab that shows another
# host's picture or none has none of them.
SHOWN = 4000
ABSENT = 100
REFUSED = "Host su an baska bir paylasimda."


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


class Tabs(SessionCase):
    def setUp(self):
        super().setUp()
        self.host2_screen = self.add_screen()
        self.host2 = self.start_app(self.host2_screen, self.server, name="host2")

    # --- what the viewer's main window shows ---

    def marks(self, box):
        return {colour: self.viewer_screen.count_colour(box, colour)
                for colour in (self.MARK, MARK2)}

    def shows(self, colour, box=None):
        """Waits until the main window (or the box) shows this host's picture and not the
        other's: the selected tab is the one whose session that is."""
        other = MARK2 if colour == self.MARK else self.MARK

        def shown():
            counts = self.marks(box or self.viewer_box())
            return counts[colour] > SHOWN and counts[other] < ABSENT
        wait_until(shown, f"the picture of the host marked {colour} alone")

    def shows_no_picture(self):
        wait_until(lambda: max(self.marks(self.viewer_box()).values()) < ABSENT,
                   "no host's picture in the viewer's window")

    def tabs(self):
        """The tab strip, left to right: (formatted code, its label node)."""
        found = []
        for node in self.viewer.find_all(role="label"):
            text = label_of(node)
            if not CODE.fullmatch(text):
                continue
            chip = node.parent
            names = [label_of(chip.getChildAtIndex(i)) for i in range(chip.childCount)]
            if "Ayri Pencereye Tas" in names:
                found.append((extents(node)[0], text, node))
        return [(text, node) for _, text, node in sorted(found, key=lambda f: f[0])]

    def strip_is(self, codes):
        wait_until(lambda: [code for code, _ in self.tabs()] == codes,
                   f"the tab strip to read {codes}")

    def tab_action(self, index, action):
        """Presses one of the five actions of the index-th tab (its own, not a neighbour's)."""
        def button():
            chip = self.tabs()[index][1].parent
            children = [chip.getChildAtIndex(i) for i in range(chip.childCount)]
            return next(child for child in children if label_of(child) == action)
        # Read inside a wait: a tree read while the strip changes may meet a node gone.
        self.viewer.click(wait_until(button, f"{action!r} on tab {index}"))

    def select(self, index):
        self.viewer.click(wait_until(lambda: self.tabs()[index][1], f"tab {index}"))

    def new_connection(self):
        # A filler in the tab strip while tabs are open, a tool button on the bar otherwise.
        tabs = wait_until(lambda: [self.tabs()], "the tab strip")[0]
        self.viewer.press("Yeni Baglanti", role="filler" if tabs else "push button")

    # --- the records ---

    def record_names(self):
        """The record cards' names, in reading order."""
        cards = [(extents(n)[1], extents(n)[0], label_of(n))
                 for n in self.viewer.find_all(role="label")
                 if label_of(n).startswith("Cihaz ")]
        return [name for _, _, name in sorted(cards)]

    def records_are(self, names):
        wait_until(lambda: self.record_names() == names and self.viewer.find_all(
            f"{len(names)} kayit", role="label"), f"the records to read {names}")

    def card_button(self, code, name):
        return self.viewer.find(name, role="push button",
                                near=self.viewer.find(f"Cihaz {code}", role="label"))

    # --- detached windows ---

    def detach(self, index, code, colour):
        """The index-th tab's "Ayri Pencereye Tas": its window opens with this host's
        picture; the main window says so."""
        self.tab_action(index, "Ayri Pencereye Tas")
        title = "Kivo Viewer \u2014 " + code
        window = wait_until(lambda: self.viewer_screen.window_titled(title),
                            f"the window {title!r}")
        self.viewer.find("Oturum yeni pencereye tasindi.")
        self.viewer_screen.ask_to_move(window, *DETACHED_AT)
        def apart():
            main = self.viewer_box()
            return main[0] + main[2] <= self.viewer_screen.geometry(window)[0]
        wait_until(apart, "the detached window beside the main one")
        detached = WindowProcess(self.viewer_screen, window, f"detached {code}")
        detached.find("Viewer " + code, role="label")
        self.shows(colour, box=self.viewer_screen.geometry(window))
        return detached, title

    def came_back(self, title, codes, colour):
        wait_until(lambda: self.viewer_screen.window_titled(title) is None,
                   f"the window {title!r} to close")
        self.strip_is(codes)
        self.shows(colour)

    def test_records_tabs_and_detached_windows(self):
        viewer, screen = self.viewer, self.viewer_screen
        self.host_screen.colour_window(self.MARK_BOX, self.MARK)
        self.host2_screen.colour_window(self.MARK_BOX, MARK2)
        code1, password1 = self.start_share(self.host)
        code2, password2 = self.start_share(self.host2)
        screen.ask_to_move(viewer.window(), *MAIN_AT)

        self.step("viewer: the workspace, its dialog open, and no records yet")
        viewer.press("Bağlantıya Katıl")
        viewer.find("Henuz baglanti gecmisi yok", role="label")
        viewer.find("0 kayit", role="label")

        self.step("viewer: a wrong password for each host: two records")
        for code, password in ((code2, password2), (code1, password1)):
            if code == code1:
                self.new_connection()
            self.connect(code, "0000" if password != "0000" else "1111")
            viewer.find("Kod veya sifre hatali!", role="label")
            viewer.press("Sekmeyi Kapat", role="push button")
            viewer.find("Baglanti Kayitlari", role="label")
        plain1, plain2 = code1.replace(" ", ""), code2.replace(" ", "")
        self.records_are([f"Cihaz {plain1}", f"Cihaz {plain2}"])

        self.step("viewer: searching the records")
        search = viewer.find("Kayitli istemci ara...", role="text")
        # Digits of the second code that the first one lacks.
        digits = next((plain2[i:i + 3] for i in range(5) if plain2[i:i + 3] not in plain1),
                      plain2)
        for query, expected in ((digits, [f"Cihaz {plain2}"]),
                                ("CIHAZ", [f"Cihaz {plain1}", f"Cihaz {plain2}"]),
                                (plain2[:3] + " " + plain2[3:], [])):
            viewer.type_into(search, "")
            screen.key("ctrl+a")
            screen.type_text(query)
            self.records_are(expected)
        viewer.find("Henuz baglanti gecmisi yok", role="label")
        viewer.type_into(search, "")
        screen.key("ctrl+a")
        screen.key("BackSpace")
        self.records_are([f"Cihaz {plain1}", f"Cihaz {plain2}"])

        self.step("viewer: the second host's record marked a favourite comes first")
        viewer.click(self.card_button(plain2, "Favoriye al"))
        self.records_are([f"Cihaz {plain2}", f"Cihaz {plain1}"])
        self.card_button(plain2, "Favoriden cikar")
        self.card_button(plain1, "Favoriye al")

        self.step("viewer: Giris Yap on that record: its code, an empty password")
        viewer.click(self.card_button(plain2, "Giris Yap"))
        viewer.find("Sifre giriniz.")
        code_field, password_field = self.dialog_fields()
        wait_until(lambda: text_of(code_field) == code2 and text_of(password_field) == "",
                   "the record's code and an empty password in the dialog")
        viewer.type_into(password_field, password2)
        screen.key("Return")
        self.approve(self.host2)
        self.strip_is([code2])
        self.shows(MARK2)

        self.step("viewer: a second tab on the first host")
        self.new_connection()
        self.connect(code1, password1)
        self.approve(self.host)
        self.strip_is([code2, code1])
        self.shows(self.MARK)

        self.step("viewer: a third tab on the first host, which is busy")
        self.new_connection()
        self.connect(code1, password1)
        self.strip_is([code2, code1, code1])
        viewer.find(REFUSED, role="label")
        self.shows_no_picture()

        self.step("viewer: switching tabs shows each tab's own session")
        self.select(0)
        self.shows(MARK2)
        self.select(1)
        self.shows(self.MARK)
        self.select(2)
        viewer.find(REFUSED, role="label")
        self.shows_no_picture()

        self.step("viewer: the selected last tab closed from its error: the new last shows")
        viewer.press("Sekmeyi Kapat", role="push button")
        self.strip_is([code2, code1])
        self.shows(self.MARK)
        self.host.find("Baglanti kuruldu, ekran paylasiliyor.", role="label")

        self.step("viewer: the selected last tab into its window; the one left shows")
        detached, title = self.detach(1, code1, self.MARK)
        self.strip_is([code2])
        self.shows(MARK2)
        # The host let the window in without asking and serves it a connection of its own
        # ("Bagli viewer oturumu detached pencereye tasindi." until that connects).
        self.host.find("Baglanti kuruldu, ekran paylasiliyor.", role="label")
        self.step("detached: Ana pencereye geri al")
        detached.press("Ana pencereye geri al")
        viewer.find("Oturum ana pencereye geri alindi.")
        self.came_back(title, [code2, code1], self.MARK)

        self.step("viewer: a tab left of the selected one into its window; the selection "
                  "stays")
        detached, title = self.detach(0, code2, MARK2)
        self.strip_is([code1])
        self.shows(self.MARK)
        self.step("detached: Baglantiyi kes")
        detached.press("Baglantiyi kes")
        self.came_back(title, [code1, code2], MARK2)

        self.step("viewer: the selected first tab into its window; the next one moves in")
        self.select(0)
        self.shows(self.MARK)
        detached, title = self.detach(0, code1, self.MARK)
        self.strip_is([code2])
        self.shows(MARK2)
        self.step("detached: closed by the window manager")
        screen.ask_to_close(detached.handle)
        self.came_back(title, [code2, code1], self.MARK)

        self.step("viewer: both tabs closed with their own Sekmeyi Kapat: the records again")
        self.tab_action(1, "Sekmeyi Kapat")
        self.strip_is([code2])
        self.shows(MARK2)
        self.tab_action(0, "Sekmeyi Kapat")
        # A session that came back from a window is not recorded again.
        self.records_are([f"Cihaz {plain2}", f"Cihaz {plain1}"])
        self.step("done")


if __name__ == "__main__":
    journey.main()
