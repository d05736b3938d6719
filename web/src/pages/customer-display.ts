// The customer display: an idle screen until the till feeds it a sale.
import "./style.css";

const clock = document.getElementById("clock")!;
const tick = () => {
  clock.textContent = new Date().toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
};
tick();
setInterval(tick, 10_000);
document.body.dataset.ready = "true";
