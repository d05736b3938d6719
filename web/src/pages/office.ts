// The back office page (served by vokarstand-server at /office/): wiring only.
import "./office.css";
import { OfficeApi } from "../office/api";
import { OfficePages } from "../office/office-view";

const part = (id: string) => document.getElementById(id)!;
void new OfficePages(new OfficeApi(), {
  nav: part("office-nav"),
  who: part("office-who"),
  title: part("office-title"),
  notice: part("office-notice"),
  page: part("office-page"),
}).start();
