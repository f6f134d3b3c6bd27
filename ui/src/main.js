// Entry of the page: the theme at once, then the boot script.
import './styles/global.css';
import { UiBoot } from './boot/boot.js';

UiBoot();
